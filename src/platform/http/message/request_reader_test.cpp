/*
 * Feeds literal HTTP bytes to a RequestReader and compares what comes out with what is expected.
 * Most tests go through Read, which hands the input over in chosen pieces, starts the reader again
 * after a whole request and returns the requests as strings, with the last step and the refusal
 * status. The tables of good and bad inputs run both in one piece and a byte at a time. Two tests
 * drive the reader by hand, because they look at its state between two parses.
 */
#include "platform/http/message/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orv::platform::http::detail {
namespace {

using Goal = RequestReader::Goal;
using Step = RequestReader::Step;

// What a reader made of a request, in one string so that two readings compare at once.
std::string Describe(const Request& r, bool keep_alive) {
  std::string out = r.method + " " + r.target + " " + std::to_string(r.version) +
                    (keep_alive ? " keep" : " close") + "\n";
  for (const auto& f : r.headers.All()) out.append(f.name).append("=").append(f.value).append("\n");
  return out + "body=" + r.body;
}

// step is the last answer of Parse: kReached when the input ended with a whole request, kNeedMore
// when it ran out before one was whole, with refusal still 0. requests keeps those read before a
// refusal.
struct Reading {
  Step step = Step::kNeedMore;
  int refusal = 0;
  std::vector<std::string> requests;  // Describe of each request read whole
};

// Feeds `input` to a reader in the pieces that `cuts` marks (offsets, ascending), reading as
// many requests as the bytes hold.
Reading Read(std::string_view input, const std::vector<std::size_t>& cuts,
             std::uint32_t header_limit = 1 << 20, std::uint64_t body_limit = 1 << 20) {
  RequestReader reader(header_limit, body_limit);
  Request request;
  Reading out;
  std::size_t fed = 0;
  std::size_t next_cut = 0;
  // Hands over the bytes up to the next cut, or the rest once the cuts are used up. With 10 bytes
  // and a cut at 4, the calls give 4 bytes, then 6, then false.
  auto feed = [&]() -> bool {
    std::size_t until = next_cut < cuts.size() ? cuts[next_cut++] : input.size();
    if (fed >= input.size()) return false;
    // ReadSpace can be shorter than the piece, so this may take several rounds. Nothing is parsed
    // in between: the reader has to keep making room while the unparsed bytes stay.
    while (fed < until) {
      auto space = reader.ReadSpace();
      EXPECT_FALSE(space.empty());
      std::size_t n = std::min(space.size(), until - fed);
      std::memcpy(space.data(), input.data() + fed, n);
      reader.Commit(n);
      fed += n;
    }
    return true;
  };
  reader.Start(request);
  for (;;) {
    out.step = reader.Parse(Goal::kMessage);
    if (out.step == Step::kRefused) {
      out.refusal = reader.refusal();
      return out;
    }
    if (out.step == Step::kReached) {
      // The text must be taken before the next Start: the header fields are views of the reader's
      // bytes, and the same Request is filled again.
      out.requests.push_back(Describe(request, reader.KeepAlive()));
      // Anything left in the buffer or the input belongs to a further request. Without this check
      // a finished input would go on to Start and end as kNeedMore.
      if (reader.Buffered() == 0 && fed == input.size()) return out;
      reader.Start(request);
      continue;
    }
    if (!feed()) return out;
  }
}

// Gives the offsets 1 to n - 1; the last byte needs no cut, as Read hands over the rest by itself.
// For 4 bytes the cuts 1, 2 and 3 make four pieces.
std::vector<std::size_t> EveryByte(std::size_t n) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < n; ++i) cuts.push_back(i);
  return cuts;
}

struct Good {
  const char* name;
  std::string input;
  std::vector<std::string> want;
};

// In the chunked case the sizes are hexadecimal and may carry leading zeros and an extension: 3
// takes abc, 00A takes the ten digits, and 0 ends the data, giving abc0123456789. The pipelined
// case yields three entries from one input.
const std::vector<Good>& GoodRequests() {
  static const std::vector<Good> cases = {
      {"plain GET",
       "GET /a?b=c HTTP/1.1\r\nHost: h\r\n\r\n",
       {"GET /a?b=c 11 keep\nHost=h\nbody="}},
      {"blanks around values are not part of them",
       "GET / HTTP/1.1\r\nHost:h\r\nX-A: \t a b \t\r\nX-Empty:\r\n\r\n",
       {"GET / 11 keep\nHost=h\nX-A=a b\nX-Empty=\nbody="}},
      {"bytes above 0x7f in a value and the target",
       "GET /\xc3\xa9 HTTP/1.1\r\nHost: h\r\nX-A: \xc3\xa9\r\n\r\n",
       {"GET /\xc3\xa9 11 keep\nHost=h\nX-A=\xc3\xa9\nbody="}},
      {"Connection: close",
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, close\r\n\r\n",
       {"GET / 11 close\nHost=h\nConnection=Upgrade, close\nbody="}},
      {"HTTP/1.0 closes unless asked", "GET / HTTP/1.0\r\n\r\n", {"GET / 10 close\nbody="}},
      {"HTTP/1.0 with keep-alive",
       "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       {"GET / 10 keep\nConnection=Keep-Alive\nbody="}},
      {"a later minor version reads as 1.1",
       "GET / HTTP/1.7\r\nHost: h\r\n\r\n",
       {"GET / 11 keep\nHost=h\nbody="}},
      {"blank lines before the request",
       "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n",
       {"GET / 11 keep\nHost=h\nbody="}},
      {"body by length",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       {"POST /p 11 keep\nHost=h\nContent-Length=5\nbody=hello"}},
      // A body read whole drops its trailers: they never join the head's fields.
      {"chunked body with extensions and trailers",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "3;a=b\r\nabc\r\n00A ; x\r\n0123456789\r\n0\r\nX-T: t\r\nHost: evil\r\n\r\n",
       {"POST / 11 keep\nHost=h\nTransfer-Encoding=Chunked\nbody=abc0123456789"}},
      {"pipelined requests",
       "POST /1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"
       "POST /2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nq\r\n0\r\n\r\n"
       "GET /3 HTTP/1.1\r\nHost: h\r\n\r\n",
       {"POST /1 11 keep\nHost=h\nContent-Length=3\nbody=xyz",
        "POST /2 11 keep\nHost=h\nTransfer-Encoding=chunked\nbody=q",
        "GET /3 11 keep\nHost=h\nbody="}},
  };
  return cases;
}

TEST(RequestReader, ReadsWellFormedRequestsHoweverTheBytesArrive) {
  for (const auto& c : GoodRequests()) {
    Reading whole = Read(c.input, {});
    EXPECT_EQ(whole.requests, c.want) << c.name;
    EXPECT_EQ(whole.refusal, 0) << c.name;
    // Tries each place where one read could end, inside a CR LF as well. An input of 18 bytes is
    // read 19 times in all: once whole, 17 times in two pieces and once bytewise.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      EXPECT_EQ(Read(c.input, {cut}).requests, c.want) << c.name << ", split at " << cut;
    }
    EXPECT_EQ(Read(c.input, EveryByte(c.input.size())).requests, c.want)
        << c.name << ", a byte at a time";
  }
}

TEST(RequestReader, RefusesMalformedRequests) {
  struct Bad {
    const char* name;
    std::string input;
    int status;
  };
  const std::string chunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The limits used below are 100 bytes for the head and 16 for the body, so a case about
  // something else must keep its head within 100. Both 413 cases pass the limit by one: a stated
  // length of 17, refused with no body sent, and chunks of 10 and 7. The lines of 200 filler bytes
  // have no end, so they must be refused before one arrives. The NUL case gives its length because
  // a plain literal would stop at the NUL.
  const Bad cases[] = {
      {"bare LF ending a line", "GET / HTTP/1.1\nHost: h\r\n\r\n", 400},
      {"bare LF ending a field", "GET / HTTP/1.1\r\nHost: h\n\r\n", 400},
      {"no version", "GET /\r\nHost: h\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"bad version", "GET / HTTP/x.1\r\nHost: h\r\n\r\n", 400},
      {"version 2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"method not a token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"control byte in the target", "GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: h\r\nX-A: a\0b\r\n\r\n", 36), 400},
      {"CR in a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\rb\r\n\r\n", 400},
      {"DEL in a value", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\x7f\r\n\r\n", 400},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"no colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
      {"empty name", "GET / HTTP/1.1\r\nHost: h\r\n: v\r\n\r\n", 400},
      {"folded field", "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n b\r\n\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\nX-A: a\r\n\r\n", 400},
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400},
      {"length not a number", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\nx", 400},
      {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"empty length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", 400},
      {"length beyond 64 bits",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"length beside chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"coding not ending in chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
      {"identity before chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity, chunked\r\n\r\n", 400},
      {"a coding before chunked, in fields of their own",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       400},
      {"chunked twice", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       400},
      {"bad chunk size", chunked + "zz\r\n", 400},
      {"chunk size beyond 64 bits", chunked + "10000000000000000\r\n", 400},
      {"junk after a chunk size", chunked + "3 x\r\nabc\r\n", 400},
      {"chunk data too long", chunked + "3\r\nabcd\r\n0\r\n\r\n", 400},
      {"bad trailer", chunked + "0\r\nX-T t\r\n\r\n", 400},
      {"body over the limit by length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n",
       413},
      {"body over the limit in chunks", chunked + "a\r\n0123456789\r\n7\r\n0123456", 413},
      {"head over the limit",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(100, 'x') + "\r\n\r\n", 431},
      {"head over the limit before its line ends", "GET /" + std::string(200, 'x'), 431},
      {"chunk size line over the limit", chunked + "3;" + std::string(200, 'e'), 400},
      {"trailer over the limit",
       chunked + "0\r\n" + std::string(20, 'T') + ": " + std::string(100, 't') + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Reading whole = Read(c.input, {}, 100, 16);
    EXPECT_EQ(whole.step, Step::kRefused) << c.name;
    EXPECT_EQ(whole.refusal, c.status) << c.name;
    Reading bytewise = Read(c.input, EveryByte(c.input.size()), 100, 16);
    EXPECT_EQ(bytewise.refusal, c.status) << c.name << ", a byte at a time";
  }
}

// A field value is looked at in whole blocks: each byte is judged wherever it stands (first,
// last, across a block's edge, in a last block that overlaps the one before), in values
// shorter than a block, of exactly one or two blocks and in between.
TEST(RequestReader, JudgesEveryByteOfALongFieldValueWhereverItStands) {
  struct Byte {
    char byte;
    bool allowed;
  };
  // The values stand on both sides of the edges: 0x1f is just below the blank at 0x20, and 0x7f
  // lies between ~ at 0x7e and 0x80. Where char is signed, 0x80 and 0xff are negative, so a signed
  // comparison with the blank would refuse them.
  const Byte bytes[] = {{'\0', false},  {'\x01', false}, {'\x1f', false}, {'\x7f', false},
                        {'\r', false},  {'\t', true},    {' ', true},     {'~', true},
                        {'\x80', true}, {'\xff', true}};
  // The lengths add up to 148 places, each tried with ten bytes: 1480 readings. Were a block 16
  // bytes, a value of 29 would take blocks starting at 0 and 13, which overlap in three bytes.
  for (const std::size_t length : {5, 8, 13, 16, 29, 32, 45}) {
    for (const auto& b : bytes) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string value(length, 'v');
        value[at] = b.byte;
        const std::string input = "GET / HTTP/1.1\r\nHost: h\r\nX-A: " + value + "\r\n\r\n";
        Reading got = Read(input, {});
        // The cast through unsigned char makes 0xff print as 255 and not as -1 where char is
        // signed.
        SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(b.byte))
                                          << " at " << at << " of " << length);
        if (!b.allowed) {
          EXPECT_EQ(got.refusal, 400);
        } else {
          EXPECT_EQ(got.refusal, 0);
          ASSERT_EQ(got.requests.size(), 1u);
          // Blanks at either end are not part of the value.
          const bool trimmed = (b.byte == ' ' || b.byte == '\t') && (at == 0 || at + 1 == length);
          // With length 5 and a blank at 0, the value is read as four v's, so the text as sent
          // could not be found. A blank at 2 stays and is compared.
          if (!trimmed) {
            EXPECT_NE(got.requests[0].find("X-A=" + value), std::string::npos);
          }
        }
      }
    }
  }
}

// A field name is looked at in blocks when its line is long enough: each byte is judged
// wherever it stands in names short and long, on lines shorter and longer than a block.
TEST(RequestReader, JudgesEveryByteOfAFieldNameWhereverItStands) {
  struct Byte {
    char byte;
    bool allowed;
  };
  // Several refused bytes border on allowed ranges: / comes just before 0, @ before A, [ after Z
  // and { after z. 0xc1 is A (0x41) with the top bit set, which a check that drops that bit would
  // take for a letter.
  const Byte bytes[] = {{'a', true},     {'Z', true},     {'0', true},     {'9', true},
                        {'-', true},     {'_', true},     {'.', true},     {'!', true},
                        {'~', true},     {'^', true},     {'`', true},     {'|', true},
                        {' ', false},    {'(', false},    {'@', false},    {'[', false},
                        {'{', false},    {'"', false},    {'/', false},    {',', false},
                        {'=', false},    {'\\', false}, {'\x7f', false}, {'\x80', false},
                        {'\xc1', false}, {'\x01', false}, {'\x10', false}, {'\t', false}};
  for (const std::size_t length : {1, 4, 13, 15, 16, 20}) {
    // No blank follows the colon, so a name of one byte gives a line of 3 bytes with the first
    // value and of 29 with the second, which has 27.
    for (const std::string value : {"v", "a value longer than a block"}) {
      for (const auto& b : bytes) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string name(length, 'n');
          name[at] = b.byte;
          const std::string input =
              "GET / HTTP/1.1\r\nHost: h\r\n" + name + ":" + value + "\r\n\r\n";
          Reading got = Read(input, {});
          SCOPED_TRACE(::testing::Message()
                       << "byte " << int(static_cast<unsigned char>(b.byte)) << " at " << at
                       << " of " << length << ", value " << value);
          EXPECT_EQ(got.refusal, b.allowed ? 0 : 400);
          if (b.allowed) {
            ASSERT_EQ(got.requests.size(), 1u);
            EXPECT_NE(got.requests[0].find(name + "=" + value), std::string::npos);
          }
        }
      }
    }
  }
}

// The head may take exactly the limit; one byte more is refused.
TEST(RequestReader, TheHeadLimitCountsEveryByteOfTheHead) {
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const auto size = static_cast<std::uint32_t>(head.size());
  // The head is 27 bytes long: 16 for the request line, 9 for Host and 2 for the empty line, line
  // ends included. At a limit of 26 the last LF alone is too much.
  EXPECT_EQ(Read(head, {}, size).requests.size(), 1u);
  EXPECT_EQ(Read(head, {}, size - 1).refusal, 431);
}

// A field too long to keep is refused in the head (431) and in a trailer (400), even when the
// whole head or trailer is within its limit.
TEST(RequestReader, RefusesAFieldLongerThanOneFieldHolds) {
  // At 65536 bytes this is one more than a field may hold, yet far below the default header limit
  // of 1048576, so the field's own limit must cause the refusal.
  const std::string huge(RequestReader::kMaxFieldBytes + 1, 'v');
  EXPECT_EQ(Read("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + huge + "\r\n\r\n", {}).refusal, 431);
  EXPECT_EQ(Read("GET / HTTP/1.1\r\nHost: h\r\n" + huge + ": v\r\n\r\n", {}).refusal, 431);
  EXPECT_EQ(Read("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Big: " +
                     huge + "\r\n\r\n",
                 {})
                .refusal,
            400);
  const std::string fits(RequestReader::kMaxFieldBytes, 'v');
  EXPECT_EQ(Read("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + fits + "\r\n\r\n", {}).requests.size(),
            1u);
}

// The head is reached before the body has arrived: the server answers an Expect then.
TEST(RequestReader, TheHeadIsReachedBeforeTheBody) {
  RequestReader reader(1 << 20, 1 << 20);
  Request request;
  reader.Start(request);
  const std::string head =
      "PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
  auto space = reader.ReadSpace();
  std::memcpy(space.data(), head.data(), head.size());
  reader.Commit(head.size());
  EXPECT_EQ(reader.Parse(Goal::kHeader), Step::kReached);
  EXPECT_FALSE(reader.Done());
  EXPECT_EQ(request.headers.Get("Expect"), "100-continue");
  EXPECT_EQ(reader.Parse(Goal::kMessage), Step::kNeedMore);
  // The earlier span starts at bytes already committed, so a new one is needed; the old one would
  // put the body over the head.
  space = reader.ReadSpace();
  std::memcpy(space.data(), "abc", 3);
  reader.Commit(3);
  EXPECT_EQ(reader.Parse(Goal::kMessage), Step::kReached);
  EXPECT_EQ(request.body, "abc");
}

// A request's fields point into the bytes received. Read a piece at a time, a request whose
// bytes must move while it is read (the buffer grows, or what is left of it moves to the front)
// still shows every field as sent, those parsed before the move as much as those after it.
TEST(RequestReader, FieldsStayAsSentWhenTheBytesUnderThemMove) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t piece;
    std::vector<std::string> want;
  };
  const std::string long_value(6000, 'l');
  const std::string pad(3500, 'p');
  const std::string tail(2000, 't');
  const std::string body(20000, 'b');
  // 10000 is 2710 in hexadecimal, the size line sent before this chunk, so the two must change
  // together. The same holds for body and its Content-Length of 20000.
  const std::string chunk(10000, 'c');
  // In the second case the first request takes 3537 bytes. With pieces of 500, the one ending at
  // 4000 completes it and brings along 463 bytes of the next head.
  const Case cases[] = {
      {"a head longer than the first buffer",
       "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\nX-Long: " + long_value + "\r\nX-B: b\r\n\r\n",
       700,
       {"GET / 11 keep\nHost=h\nX-A=a\nX-Long=" + long_value + "\nX-B=b\nbody="}},
      {"a second request whose head runs past the buffer's end",
       "GET /1 HTTP/1.1\r\nHost: h\r\nX-Pad: " + pad + "\r\n\r\n" +
           "GET /2 HTTP/1.1\r\nHost: h2\r\nX-A: a\r\nX-Tail: " + tail + "\r\n\r\n",
       500,
       {"GET /1 11 keep\nHost=h\nX-Pad=" + pad + "\nbody=",
        "GET /2 11 keep\nHost=h2\nX-A=a\nX-Tail=" + tail + "\nbody="}},
      {"a body longer than the room after the head",
       "POST / HTTP/1.1\r\nHost: h\r\nX-A: a\r\nContent-Length: 20000\r\n\r\n" + body,
       1000,
       {"POST / 11 keep\nHost=h\nX-A=a\nContent-Length=20000\nbody=" + body}},
      {"a trailer after a long chunked body (dropped: the body is read whole)",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2710\r\n" + chunk +
           "\r\n0\r\nX-T: t\r\n\r\nGET /next HTTP/1.1\r\nHost: n\r\n\r\n",
       999,
       {"POST / 11 keep\nHost=h\nTransfer-Encoding=chunked\nbody=" + chunk,
        "GET /next 11 keep\nHost=n\nbody="}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> cuts;
    // Cuts fall at multiples of piece, and the remainder comes as a shorter last piece: the first
    // input, 6053 bytes in pieces of 700, gives eight cuts and a last piece of 453 bytes.
    for (std::size_t at = c.piece; at < c.input.size(); at += c.piece) cuts.push_back(at);
    EXPECT_EQ(Read(c.input, cuts).requests, c.want) << c.name;
  }
}

// A large body and a long field pass through the connection's buffer, which grows for them,
// and the request after them is read as it was sent.
TEST(RequestReader, LargeBodiesAndLongFieldsPassThroughTheBuffer) {
  const std::string body(300000, 'b');
  const std::string long_field(60000, 'f');
  std::string input =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body + "GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + long_field +
      "\r\n\r\nGET /last HTTP/1.1\r\nHost: h\r\n\r\n";
  // With no cuts, Read hands over the entire input, more than 360000 bytes, between two calls of
  // Parse. The buffer must hold all of it before the first request is read.
  Reading r = Read(input, {});
  ASSERT_EQ(r.requests.size(), 3u) << r.refusal;
  EXPECT_EQ(r.requests[0], "POST / 11 keep\nHost=h\nContent-Length=300000\nbody=" + body);
  EXPECT_EQ(r.requests[1], "GET / 11 keep\nHost=h\nX-Long=" + long_field + "\nbody=");
  EXPECT_EQ(r.requests[2], "GET /last 11 keep\nHost=h\nbody=");
}

}  // namespace
}  // namespace orv::platform::http::detail

namespace orv::platform::http::detail {
namespace {

// A body of a stated length is stored where its storage was first taken: read in socket-sized
// pieces, it is never copied into larger storage on the way (each such copy of a large body
// also takes fresh pages from the system). Past the storage taken at once, it grows by doubling.
TEST(RequestReader, ABodyOfStatedLengthIsNotCopiedAsItGrows) {
  struct Case {
    std::size_t length;
    int most_moves;
  };
  // The sizes are 64 KiB, 1 MiB and 4 MiB. Two moves are what storage of 1 MiB needs to reach 4
  // MiB by doubling: 1 to 2, then 2 to 4.
  for (const Case c : {Case{64 << 10, 0}, Case{1 << 20, 0}, Case{4 << 20, 2}}) {
    RequestReader reader(1 << 20, 8 << 20);
    Request request;
    reader.Start(request);
    const std::string head =
        "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
    auto space = reader.ReadSpace();
    std::memcpy(space.data(), head.data(), head.size());
    reader.Commit(head.size());
    ASSERT_EQ(reader.Parse(Goal::kMessage), Step::kNeedMore);
    // The baseline is taken after the head and before the body's first byte. Storage has to be in
    // place by now, since taking it later would count as a move and fail the cases that allow
    // none.
    const char* storage = request.body.data();
    int moves = 0;
    std::size_t fed = 0;
    while (fed < c.length) {
      space = reader.ReadSpace();
      const std::size_t n = std::min(space.size(), c.length - fed);
      std::memset(space.data(), 'b', n);
      reader.Commit(n);
      fed += n;
      const auto step = reader.Parse(Goal::kMessage);
      ASSERT_EQ(step, fed == c.length ? Step::kReached : Step::kNeedMore);
      // A string that grows allocates its new storage before it frees the old, so a changed
      // address shows a move.
      if (request.body.data() != storage) ++moves;
      storage = request.body.data();
    }
    EXPECT_EQ(request.body.size(), c.length);
    EXPECT_EQ(request.body.find_first_not_of('b'), std::string::npos);
    EXPECT_LE(moves, c.most_moves) << c.length;
  }
}

}  // namespace
}  // namespace orv::platform::http::detail
