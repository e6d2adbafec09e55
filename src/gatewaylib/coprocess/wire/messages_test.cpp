/*
 * Pins the binary encoding and the registered names of the co-process messages. Some tests compare
 * exact bytes, so a changed field number or type fails here; others check that unknown fields are
 * kept and that cut input is refused. The last one covers the hook type texts and looks up
 * message, enum, service and file names in the descriptor pool.
 */
#include "gatewaylib/coprocess/wire/messages.hpp"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

namespace orv::gatewaylib::coprocess::wire {
namespace {

// No field is set, so nothing is written, and parsing zero bytes succeeds with defaults.
TEST(CoprocessMessages, EmptyObjectIsZeroBytesBothWays) {
  Object empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  Object decoded;
  ASSERT_TRUE(decoded.ParseFromString(""));
  EXPECT_EQ(decoded.hook_type(), HookType::Unknown);
  EXPECT_FALSE(decoded.has_request());
}

// The leading 0x08 is the tag: field number 1 shifted left by three, plus wire type 0 for a
// varint.
TEST(CoprocessMessages, ResponseCodeGoldenBytes) {
  ReturnOverrides overrides;
  EXPECT_EQ(overrides.SerializeAsString(), "");  // 0 is not written
  overrides.set_response_code(-1);
  // Field 1, varint: a negative int32 is sign-extended to ten bytes.
  const std::string expected("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11);
  EXPECT_EQ(overrides.SerializeAsString(), expected);
}

// The lengths nest: the map entry takes 6 bytes, so the request takes 2 + 6 = 8. The packed double
// takes 8, the monitor 2 + 8 = 10, and the session 3 + 10 = 13, as field 21 needs a two-byte tag.
// In all, 2 + 10 + 15 = 27 bytes.
TEST(CoprocessMessages, GoldenBytesOfNestedMapAndPackedFields) {
  Object object;
  object.set_hook_type(HookType::Post);
  (*object.mutable_request()->mutable_headers())["A"] = std::string("b");
  object.mutable_session()->mutable_monitor()->add_trigger_limits(0.5);
  // The length is passed explicitly because the text holds zero bytes, at which a plain C string
  // would end.
  const std::string expected(
      "\x08\x02"                                                  // hook_type = 2
      "\x1a\x08" "\x0a\x06" "\x0a\x01" "A" "\x12\x01" "b"          // request.headers {A: b}
      "\x22\x0d" "\xaa\x01\x0a" "\x0a\x08"                         // session.monitor (21)
      "\x00\x00\x00\x00\x00\x00\xe0\x3f",                          // packed [0.5]
      27);
  EXPECT_EQ(object.SerializeAsString(), expected);
}

TEST(CoprocessMessages, UnknownFieldsSurviveARoundTrip) {
  Object object;
  object.set_hook_name("h");
  // Field 99 (varint 7) and field 100 (bytes "xy") this schema does not know, and field 40 of
  // the nested request message, in the order a serialiser writes them.
  std::string bytes = object.SerializeAsString();
  // Field 3, the request, with 3 bytes: the tag c0 02 is 320, or field 40 as a varint, and its
  // value is 5.
  bytes += std::string("\x1a\x03\xc0\x02\x05", 5);
  bytes += std::string("\x98\x06\x07", 3);
  bytes += std::string("\xa2\x06\x02xy", 5);
  Object decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes));
  EXPECT_EQ(decoded.hook_name(), "h");
  Object again;
  // Parsed and written twice, so a field lost in either pass would change the final bytes.
  ASSERT_TRUE(again.ParseFromString(decoded.SerializeAsString()));
  EXPECT_EQ(again.SerializeAsString(), bytes);
}

TEST(CoprocessMessages, MessageCutMidFieldIsRefused) {
  Object object;
  object.set_hook_name("a hook name");
  (*object.mutable_spec())["APIID"] = std::string("1");
  const std::string bytes = object.SerializeAsString();
  // Starts at 1 because zero bytes are a valid empty message.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    Object decoded;
    // A cut at a field boundary is a valid shorter message; any other cut is refused.
    bool parsed = decoded.ParseFromString(bytes.substr(0, cut));
    // The name takes one tag byte, one length byte and 11 characters, so a cut at 13 falls between
    // the two fields and is not checked.
    if (cut != 2 + object.hook_name().size()) {
      EXPECT_FALSE(parsed) << cut;
    }
  }
}

TEST(CoprocessMessages, HookTypeTextAndRegisteredNames) {
  EXPECT_EQ(HookTypeText(HookType::PostKeyAuth), "PostKeyAuth");
  EXPECT_EQ(HookTypeText(5), "Response");
  // No hook type has the number 9, so the number itself is the text.
  EXPECT_EQ(HookTypeText(9), "9");
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // The Entry names are the nested types that protobuf generates for map fields.
  for (const char* name : {"coprocess.Object", "coprocess.MiniRequestObject.HeadersEntry",
                           "coprocess.SessionState.AccessRightsEntry", "coprocess.StringSlice",
                           "coprocess.EventReply"}) {
    EXPECT_NE(pool->FindMessageTypeByName(name), nullptr) << name;
  }
  EXPECT_NE(pool->FindEnumTypeByName("coprocess.HookType"), nullptr);
  EXPECT_NE(pool->FindServiceByName("coprocess.Dispatcher"), nullptr);
  EXPECT_NE(pool->FindFileByName("coprocess_session_state.proto"), nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::coprocess::wire
