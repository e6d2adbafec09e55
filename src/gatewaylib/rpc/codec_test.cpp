/*
 * Runs the encoder and decoder against each other and against bytes written out by hand. One test
 * sends the same record twice over a single stream and reads it back byte by byte, one converts
 * hand-made record values into a struct, and one feeds input that has to be refused and compares
 * the error texts. Each test registers the record types first, because both directions look type
 * names up among the registered ones.
 */
#include "gatewaylib/rpc/codec.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/apidef/rpc_records.hpp"
#include "gatewaylib/rpc/records.hpp"
#include "gatewaylib/rpc/remote_functions.hpp"

namespace orv::gatewaylib::rpc {
namespace {

TEST(RpcCodec, RecordsRoundTripWithTheirDefinitionSentOnce) {
  RegisterRemoteRecords();
  // The negative timeout goes through the zigzag step (-5 becomes 9 before the varint), and 1 <<
  // 40 would not survive a cut to 32 bits.
  apidef::InboundData data{"key", "v", "{}", -5, 60, 1ll << 40};
  Encoder encoder;
  std::string stream;
  ASSERT_TRUE(encoder.Encode(ToValue(data), stream));
  std::size_t first = stream.size();
  ASSERT_TRUE(encoder.Encode(ToValue(data), stream));
  EXPECT_LT(stream.size() - first, first);  // the second carries no definition
  // Field names travel only in the definition, so "Expire" must not turn up in the bytes after
  // `first`.
  EXPECT_EQ(stream.find("Expire", first), std::string::npos);

  Decoder decoder;
  // Fed a byte at a time: nothing until a whole message is there.
  int messages = 0;
  for (char c : stream) {
    decoder.Feed(std::string_view(&c, 1));
    auto next = decoder.Next();
    ASSERT_TRUE(next) << next.error().message;
    // Two layers: the Result says whether the stream is readable, the optional inside it whether a
    // whole message has arrived.
    if (!*next) continue;
    apidef::InboundData back;
    ASSERT_TRUE(FromValue(**next, back));
    EXPECT_EQ(back.KeyName, "key");
    EXPECT_EQ(back.Timeout, -5);
    EXPECT_EQ(back.Expire, 1ll << 40);
    ++messages;
  }
  EXPECT_EQ(messages, 2);
}

TEST(RpcCodec, DecodingIntoARecordMatchesFieldsByName) {
  RegisterRemoteRecords();
  auto partial = std::make_shared<RecordValue>();
  partial->type_name = "InboundData";
  // "Unknown" has no counterpart in the struct and is passed over without an error; "Per" lands by
  // name although it is not first in the struct.
  partial->fields = {{"Unknown", Value(true)}, {"Per", Value(std::int64_t{9})}};
  apidef::InboundData data;
  data.KeyName = "kept";
  ASSERT_TRUE(FromValue(Value(partial), data));
  EXPECT_EQ(data.KeyName, "kept");  // absent from the value: left as it was
  EXPECT_EQ(data.Per, 9);

  partial->fields = {{"Timeout", Value("soon")}};
  auto wrong = FromValue(Value(partial), data);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "rpc: Timeout: expected int, got string");
}

TEST(RpcCodec, StreamsThatCannotBeReadAreRefused) {
  RegisterRemoteRecords();
  auto unregistered = std::make_shared<RecordValue>();
  unregistered->type_name = "NobodyRegisteredThis";
  std::string out;
  Encoder encoder;
  auto refused = encoder.Encode(Value(unregistered), out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "rpc: type not registered: NobodyRegisteredThis");
  EXPECT_TRUE(out.empty());

  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The explicit size keeps the two zero bytes at the end, where a plain C string would stop. The
  // 26 bytes are the length, tag 0x10, type number 1, name length 0x14 (20), the 20 letters, a
  // field count of 0 and a nil value. The length byte is then set to 26 - 1 = 25.
  std::string definition_of_unknown("\x15\x10\x01\x14NobodyRegisteredThis\x00\x00", 26);
  definition_of_unknown[0] = static_cast<char>(definition_of_unknown.size() - 1);
  // The last case is refused on its length alone, with no payload fed: 0x81 0x80 0x01 reads as 1 +
  // (0 << 7) + (1 << 14) = 16385, above the 1024 given to the decoder.
  const Case cases[] = {
      {"unknown tag", std::string("\x01\x7f", 2), "unknown value tag 127"},
      {"text beyond the message", std::string("\x03\x06\x09x", 4), "text beyond the message"},
      {"record of an undefined type", std::string("\x02\x09\x05", 3), "record of undefined type 5"},
      {"definition of a name not registered", definition_of_unknown,
       "type not registered: NobodyRegisteredThis"},
      {"bytes after the value", std::string("\x02\x00\x00", 3), "bytes after the value"},
      {"longer than the limit", std::string("\x81\x80\x01", 3), "exceeds the limit of 1024"},
  };
  for (const auto& c : cases) {
    // A decoder is not usable after an error, so each case gets its own.
    Decoder decoder(1024);
    decoder.Feed(c.bytes);
    auto next = decoder.Next();
    ASSERT_FALSE(next) << c.name;
    EXPECT_NE(next.error().message.find(c.error), std::string::npos)
        << c.name << ": " << next.error().message;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::rpc
