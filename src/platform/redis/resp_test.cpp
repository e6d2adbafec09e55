/*
 * Checks the encoder by comparing its output with exact wire bytes, the reader by feeding it
 * streams cut at different places, and the slot code by comparing slots and key positions. The
 * reader tests go through Feed, which keeps one RespReader and one buffer for the whole stream, so
 * an array begun in one chunk is finished in a later one. Slot tests mostly compare one hash with
 * another; a single fixed check value anchors the CRC itself.
 */
#include "platform/redis/resp.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/redis/errors.hpp"
#include "platform/redis/slots.hpp"

namespace orv::platform::redis {
namespace {

using namespace std::string_literals;

// Feeds `wire` to a reader the way a connection does: `chunk` bytes at a time, dropping
// whatever the reader reports as consumed. Returns the replies, or the first error. With
// `reuse`, every reply is parsed over the one before it, as a caller keeping its replies does.
struct Fed {
  // Holds the replies completed before an error too, not just those of a clean run.
  std::vector<Reply> replies;
  std::string error;
};
// `chunk` must be above zero, or `offset` never advances and the loop does not end. A wire that
// stops in the middle of a reply gives no error, only fewer replies, so callers compare the count
// as well.
Fed Feed(const std::string& wire, std::size_t chunk, bool reuse = false) {
  RespReader reader;
  Fed fed;
  std::string buffer;
  std::size_t offset = 0;
  Reply kept;
  while (offset < wire.size()) {
    buffer += wire.substr(offset, chunk);
    offset += chunk;
    // One chunk may complete several replies, so parsing repeats until the reader asks for more.
    for (;;) {
      std::size_t used = 0;
      Reply fresh;
      Reply& reply = reuse ? kept : fresh;
      auto status = reader.Parse(buffer, used, reply, fed.error);
      // Must happen on NeedMore as well: the reader has already stored the array members it
      // consumed. After "*2\r\n:1\r\n" it reports 8 bytes used and waits for the second member;
      // leaving those bytes in the buffer would start the array again inside itself.
      buffer.erase(0, used);
      if (status == RespReader::Status::Error) return fed;
      if (status == RespReader::Status::NeedMore) break;
      // A reused reply is copied, because the next Parse has to find the old contents still in
      // `kept` for the test to prove that they are cleared.
      fed.replies.push_back(reuse ? reply : std::move(reply));
    }
  }
  return fed;
}

TEST(RespEncoding, WritesArrayOfBulkStrings) {
  std::string out;
  // The `s` suffix keeps the bytes from the NUL on; the argument is 6 bytes long, which is the
  // `$6` expected below.
  AppendCommand(out, {"SET", "k", "a\r\nb\0c"s});
  AppendCommand(out, {"PING"});
  EXPECT_EQ(out, "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$6\r\na\r\nb\0c\r\n*1\r\n$4\r\nPING\r\n"s);
}

// The count of arguments is written in every width, one digit and more.
TEST(RespEncoding, CountsArgumentsOfEveryWidth) {
  // The encoder writes one digit, two digits and longer numbers by separate branches; these counts
  // lie on both sides of each boundary.
  for (std::size_t count : {9, 10, 99, 100, 101}) {
    Command command(count, "x");
    std::string out;
    AppendCommand(out, command);
    std::string want = fmt::format("*{}\r\n", count);
    for (std::size_t i = 0; i < count; ++i) want += "$1\r\nx\r\n";
    EXPECT_EQ(out, want) << count;
  }
}

// A command goes after what the buffer holds, however long each is.
TEST(RespEncoding, AppendsAfterWhatTheBufferHolds) {
  for (std::size_t held : {0, 5, 100, 5000}) {
    // Length 0 still needs its own CRLF after the empty payload: "$0\r\n\r\n".
    for (std::size_t length : {0, 1, 9, 10, 30, 99, 100, 1000}) {
      std::string out(held, 'h');
      const std::string arg(length, 'a');
      AppendCommand(out, {"SET", arg});
      EXPECT_EQ(out, std::string(held, 'h') + "*2\r\n$3\r\nSET\r\n$" + std::to_string(length) +
                         "\r\n" + arg + "\r\n")
          << held << " held, argument of " << length;
    }
  }
}

// An argument in two pieces goes out as the one argument they make, whichever piece is empty
// and whatever its length (short pieces are copied by words that overlap: every byte must land
// once, in its place).
TEST(RespEncoding, WritesAnArgumentInTwoPiecesAsOne) {
  const auto piece = [](std::size_t length, char first) {
    std::string bytes(length, ' ');
    // The letters run in order and the two pieces differ in case, so a byte that is lost, doubled
    // or swapped between the pieces changes the text. Lengths 3 and 4 give "abc" and "ABCD".
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(first + i % 26);
    return bytes;
  };
  for (std::size_t head_length : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 40}) {
    for (std::size_t tail_length : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 40}) {
      const std::string head = piece(head_length, 'a'), tail = piece(tail_length, 'A');
      const std::string key = head + tail;
      // Both buffers start with text, so a write that began at the front instead of the end would
      // show.
      std::string split = "held", whole = "held";
      AppendSplitCommand(split, {"EXPIRE", {head, tail}, "60", "XX"});
      AppendCommand(whole, {"EXPIRE", key, "60", "XX"});
      // Built by hand rather than taken from either encoder, so a mistake common to both is still
      // caught. The length is that of both pieces together: 3 and 4 give `$7`.
      const std::string wire = "held*4\r\n$6\r\nEXPIRE\r\n$" + std::to_string(key.size()) +
                               "\r\n" + key + "\r\n$2\r\n60\r\n$2\r\nXX\r\n";
      EXPECT_EQ(split, wire) << head << "|" << tail;
      EXPECT_EQ(whole, wire) << key;
    }
  }
}

struct ParseCase {
  std::string wire;
  Reply expected;
};

TEST(RespReader, ParsesEveryTypeInAnySplit) {
  // The integers surround the reader's switch of method: up to 18 digits are summed in a loop, 19
  // go to std::from_chars, which also covers the lowest value, whose magnitude does not fit a
  // positive int64. Leading zeros are accepted in values and in lengths.
  const std::vector<ParseCase> cases = {
      {"+OK\r\n", Reply::MakeStatus("OK")},
      {"-WRONGTYPE Operation against a key\r\n",
       Reply::MakeError("WRONGTYPE Operation against a key")},
      {":-42\r\n", Reply::MakeInteger(-42)},
      {":9223372036854775807\r\n", Reply::MakeInteger(9223372036854775807LL)},
      {":-9223372036854775808\r\n", Reply::MakeInteger(std::numeric_limits<std::int64_t>::min())},
      {":999999999999999999\r\n", Reply::MakeInteger(999999999999999999LL)},
      {":-999999999999999999\r\n", Reply::MakeInteger(-999999999999999999LL)},
      {":1000000000000000000\r\n", Reply::MakeInteger(1000000000000000000LL)},
      {":007\r\n", Reply::MakeInteger(7)},
      {":-0\r\n", Reply::MakeInteger(0)},
      {"$010\r\n0123456789\r\n", Reply::MakeString("0123456789")},
      {"$5\r\nhello\r\n", Reply::MakeString("hello")},
      {"$0\r\n\r\n", Reply::MakeString("")},
      {"$6\r\na\r\nb\0c\r\n"s, Reply::MakeString("a\r\nb\0c"s)},
      {"$-1\r\n", Reply::Nil()},
      {"*-1\r\n", Reply::Nil()},
      {"*0\r\n", Reply::MakeArray({})},
      {"*3\r\n*1\r\n:1\r\n$-1\r\n*2\r\n$1\r\na\r\n+b\r\n",
       Reply::MakeArray({Reply::MakeArray({Reply::MakeInteger(1)}), Reply::Nil(),
                         Reply::MakeArray({Reply::MakeString("a"), Reply::MakeStatus("b")})})},
  };
  // Forwards and backwards, so that with a reply parsed over the one before, every type
  // follows others and nothing of an earlier reply may be left in a later one.
  for (bool backwards : {false, true}) {
    // All cases form one stream, so a reply that consumes a byte too many or too few spoils the
    // ones after it.
    std::string all;
    std::vector<Reply> expected;
    for (std::size_t n = 0; n < cases.size(); ++n) {
      // With 18 cases, n = 0 takes index 17 when going backwards.
      const auto& c = cases[backwards ? cases.size() - 1 - n : n];
      all += c.wire;
      expected.push_back(c.expected);
    }
    for (bool reuse : {false, true}) {
      // The full size hands over everything at once; one byte at a time stops at every possible
      // place, including between CR and LF; 2 and 7 cut at shifting places.
      for (std::size_t chunk : {all.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk) + (reuse ? ", reused" : "") +
                     (backwards ? ", backwards" : ""));
        Fed fed = Feed(all, chunk, reuse);
        EXPECT_EQ(fed.error, "");
        // Must stop the test on a mismatch, since the loop below indexes `replies` by the expected
        // count.
        ASSERT_EQ(fed.replies.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ(fed.replies[i], expected[i]) << fed.replies[i].Describe();
        }
      }
    }
  }
}

TEST(RespReader, RefusesWhatIsNotResp) {
  // Each wire is paired with a fragment of its message. '/' is the character just below '0', so
  // its digit value wraps round to a large unsigned number and is refused. "$999999999999" is a
  // valid number but exceeds kMaxBulk, and the long line contains no CR at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 400 Bad Request\r\n\r\n", "unexpected byte 'H'"},
      {":12a\r\n", "bad integer"},
      {":\r\n", "bad integer"},
      {":-\r\n", "bad integer"},
      {":+1\r\n", "bad integer"},
      {":--1\r\n", "bad integer"},
      {":1-2\r\n", "bad integer"},
      {": 1\r\n", "bad integer"},
      {":9223372036854775808\r\n", "bad integer"},
      {":-9223372036854775809\r\n", "bad integer"},
      {"$1x\r\n", "bad bulk length"},
      {"*/\r\n", "bad array length"},
      {"$3\r\nabcd\r\n", "not ended by CRLF"},
      {"$-2\r\n", "bad bulk length"},
      {"$999999999999\r\n", "bad bulk length"},
      {"*-7\r\n", "bad array length"},
      {"+OK\rX", "not ended by CRLF"},
      {"+" + std::string(RespReader::kMaxLine + 10, 'a'), "too long"},
      {std::string(1, '\x00'), "unexpected byte 0x00"},
  };
  for (const auto& [wire, message] : cases) {
    // Shortened because one of the wires is over 64 KiB.
    SCOPED_TRACE(wire.substr(0, 40));
    Fed fed = Feed(wire, wire.size());
    EXPECT_TRUE(fed.replies.empty());
    EXPECT_NE(fed.error.find(message), std::string::npos) << fed.error;
  }
}

TEST(RespReader, RefusesArraysNestedBeyondTheLimit) {
  std::string wire;
  // Runs to kMaxDepth inclusive: 64 headers fill the stack and the 65th is refused, before the
  // integer is reached.
  for (std::size_t i = 0; i <= RespReader::kMaxDepth; ++i) wire += "*1\r\n";
  wire += ":1\r\n";
  EXPECT_NE(Feed(wire, wire.size()).error.find("nested"), std::string::npos);
}

TEST(ClusterSlots, HashesKeysAndTags) {
  EXPECT_EQ(Crc16("123456789"), 0x31C3);  // the CRC16/XMODEM check value
  // Each key stands beside the text that should be hashed for it. The tag runs from the first '{'
  // to the first '}' after it, so "foo{{bar}}zap" yields "{bar".
  const std::vector<std::pair<std::string, std::string>> same_slot = {
      {"{user1000}.following", "user1000"},
      {"foo{bar}{zap}", "bar"},
      {"foo{{bar}}zap", "{bar"},
  };
  for (const auto& [key, tag] : same_slot) EXPECT_EQ(KeySlot(key), KeySlot(tag)) << key;
  // An empty tag does not count: the whole key is hashed.
  EXPECT_EQ(KeySlot("foo{}{bar}"), Crc16("foo{}{bar}") % kSlotCount);
  // Without a closing brace there is no tag, and the whole key is hashed.
  EXPECT_EQ(KeySlot("foo{"), Crc16("foo{") % kSlotCount);
}

TEST(ClusterSlots, FindsTheKeysOfACommand) {
  struct Case {
    Command command;
    std::vector<std::size_t> keys;
  };
  // Positions count the command name as 0. In the ZUNIONSTORE case the destination is 1, the count
  // "2" stands at 2 and the keys at 3 and 4; the weights are left out, as are the timeout of BLPOP
  // and the directions of LMOVE.
  const std::vector<Case> cases = {
      {{"GET", "a"}, {1}},
      {{"set", "a", "v", "EX", "10"}, {1}},
      {{"PING"}, {}},
      {{"PUBLISH", "channel", "m"}, {}},
      {{"MGET", "a", "b", "c"}, {1, 2, 3}},
      {{"MSET", "a", "1", "b", "2"}, {1, 3}},
      {{"BLPOP", "a", "b", "5"}, {1, 2}},
      {{"EVAL", "return 1", "2", "a", "b", "arg"}, {3, 4}},
      {{"ZUNIONSTORE", "dest", "2", "a", "b", "WEIGHTS", "1", "2"}, {1, 3, 4}},
      {{"LMOVE", "a", "b", "LEFT", "RIGHT"}, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyPositions(c.command), c.keys) << c.command[0];

  auto together = CommandSlot({"MSET", "{u}a", "1", "{u}b", "2"});
  // Guards the dereference on the next line.
  ASSERT_TRUE(together.has_value());
  EXPECT_EQ(*together, KeySlot("u"));
  auto apart = CommandSlot({"DEL", "a", "b"});  // "a" and "b" hash to different slots
  ASSERT_FALSE(apart.has_value());
  EXPECT_TRUE(apart.error().Is(ErrorKind::kInvalidArgument));
  // A command without keys succeeds with an empty optional, which differs from the failure above.
  EXPECT_EQ(CommandSlot({"PING"}).value(), std::nullopt);
}

}  // namespace
}  // namespace orv::platform::redis
