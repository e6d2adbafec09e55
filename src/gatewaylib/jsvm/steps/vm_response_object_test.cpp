/*
 * Holds the quick reader to the record decoder: each text goes through both, and
 * DecodeVMResponseObject must agree with record::FromJson on success, value and error message.
 * Each case also says whether the quick reader takes the text, so a change that makes it give up
 * more often fails here too, even though the decoded value stays right.
 */
#include "gatewaylib/jsvm/steps/vm_response_object.hpp"

#include <gtest/gtest.h>

#include "lib/record/json.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

struct ResponseText {
  const char* name;
  std::string text;
  bool quick;  // the quick reader takes it
};

TEST(VMResponseObjectTest, DecodesAsTheRecordDecoderDoes) {
  const std::vector<ResponseText> cases = {
      {"as the response helper returns it",
       R"({"Response":{"Body":"hello \u00e9\n","Headers":{"X-A":"1","Content-Type":"text/plain"},)"
       R"("Code":201},"SessionMeta":{"tier":"gold"}})",
       true},
      {"members the step does not know", R"({"Response":{"Body":"b","Extra":[1,{"a":null}]},"X":2})",
       true},
      {"UTF-8 body", "{\"Response\":{\"Body\":\"caf\xc3\xa9 \xe2\x80\xa8\"}}", true},
      {"no meta data", R"({"Response":{"Code":200}})", true},
      {"null meta data", R"({"Response":{"Code":200},"SessionMeta":null})", false},
      {"null body", R"({"Response":{"Body":null,"Code":200}})", false},
      {"code in other case", R"({"Response":{"code":404}})", false},
      {"code as a float", R"({"Response":{"Code":200.5}})", false},
      {"code as a string", R"({"Response":{"Code":"200"}})", false},
      {"header value a number", R"({"Response":{"Headers":{"A":1}}})", false},
      {"repeated header", R"({"Response":{"Headers":{"A":"1","A":"2"}}})", false},
      {"invalid UTF-8 body", "{\"Response\":{\"Body\":\"\xed\xa0\x80\"}}", false},
      {"not an object", R"("text")", false},
      {"undefined", "undefined", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VMResponseObject quick;
    EXPECT_EQ(ReadVMResponseObjectQuickly(c.text, quick), c.quick);
    VMResponseObject expected;
    auto status = record::FromJson(c.text, expected);
    auto decoded = DecodeVMResponseObject(c.text);
    ASSERT_EQ(decoded.has_value(), status.has_value());
    if (!status) {
      // Falling back must leave no trace in the error: the message has to be the record decoder's
      // own.
      EXPECT_EQ(decoded.error().message, status.error().message);
      continue;
    }
    EXPECT_EQ(record::ToJson(*decoded), record::ToJson(expected));
    // Where the quick reader gave up, its value is undefined, so it is compared only for the texts
    // it takes.
    if (c.quick) {
      EXPECT_EQ(record::ToJson(quick), record::ToJson(expected));
    }
  }
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
