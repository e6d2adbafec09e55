/*
 * Checks the decoding of middleware results in two ways. The first test runs a table of texts
 * through the quick reader, record::FromJson and DecodeVMReturnObject, and demands that the last
 * two agree whatever the quick reader did. The second reads one full result and looks at its
 * members one by one, which would catch a mistake that both decoders share.
 */
#include "gatewaylib/jsvm/steps/vm_return_object.hpp"

#include <gtest/gtest.h>

#include "lib/record/json.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// A request as the core library returns it: every member the script was given, the headers
// emptied.
const std::string kRequest =
    R"({"Headers":{},"SetHeaders":{"X-Bench":"1","X-Esc":"a\"b\\c\n\u0001\u2028\ud83d\ude00/\/"},)"
    R"("DeleteHeaders":["X-Gone",""],"Body":"bmV3IGJvZHk=","URL":"/jspre/1k?a=1",)"
    R"("Params":{"a":["1"],"n":[1.5,-0,true,null,{"x":[[]]}]},"AddParams":{"single":"one"},)"
    R"("ExtendedParams":{"multi":["b","c"],"none":[]},"DeleteParams":["drop"],)"
    R"("ReturnOverrides":{"ResponseCode":403,"ResponseError":"not you","ResponseBody":"",)"
    R"("ResponseHeaders":{"x-why":"policy"},"OverrideError":true},"IgnoreBody":false,)"
    R"("Method":"GET","RequestURI":"/jspre/1k","Scheme":"http"})";

struct ReturnedText {
  const char* name;
  std::string text;
  bool quick;  // the quick reader takes it
};

// A false in the table does not mean that the text is invalid, only that the record decoder has to
// judge it. The code 4294967296, for one, is 2^32 and past a 32-bit int, and a repeated "Body"
// would need a rule for which one counts, so the quick reader leaves both alone.
TEST(VMReturnObjectTest, DecodesAsTheRecordDecoderDoes) {
  const std::vector<ReturnedText> cases = {
      {"as the core library returns it", R"({"Request":)" + kRequest + R"(,"SessionMeta":{}})",
       true},
      {"meta data and a key", R"({"Request":{},"SessionMeta":{"tier":"gold"},"AuthValue":"k"})",
       true},
      {"blanks between tokens", " {\n\t\"Request\" : { \"Body\" : \"eA==\" } , \"X\" : [ 1 ] }\r\n",
       true},
      {"empty object", "{}", true},
      {"negative code", R"({"Request":{"ReturnOverrides":{"ResponseCode":-5}}})", true},
      {"a session", R"({"Request":{},"Session":{"org_id":"o","meta_data":{"a":"b"}}})", false},
      {"null", "null", false},
      {"null meta data", R"({"Request":{"SetHeaders":null},"SessionMeta":null})", false},
      {"member named in other case", R"({"request":{"Body":"eA=="}})", false},
      {"inner member named in other case", R"({"Request":{"body":"eA==","Body":"eQ=="}})",
       false},
      {"repeated member", R"({"Request":{"Body":"eA==","Body":"eQ=="}})", false},
      {"repeated map key", R"({"Request":{"SetHeaders":{"A":"1","A":"2"}}})", false},
      {"code as a float", R"({"Request":{"ReturnOverrides":{"ResponseCode":403.0}}})", false},
      {"code past an int", R"({"Request":{"ReturnOverrides":{"ResponseCode":4294967296}}})",
       false},
      {"code as a string", R"({"Request":{"ReturnOverrides":{"ResponseCode":"403"}}})", false},
      {"header value a number", R"({"Request":{"SetHeaders":{"A":1}}})", false},
      {"non-ASCII text", "{\"Request\":{\"URL\":\"/caf\xc3\xa9\xf0\x9f\x98\x80\"}}", true},
      {"overlong form", "{\"Request\":{\"URL\":\"/\xc0\xaf\"}}", false},
      {"invalid UTF-8", "{\"Request\":{\"URL\":\"/\xff\"}}", false},
      {"lone surrogate escape", R"({"Request":{"URL":"\ud800"}})", false},
      {"exponent in a skipped member", R"({"Request":{},"X":1e3})", false},
      {"text after the object", R"({"Request":{}} x)", false},
      {"cut short", R"({"Request":{"Body":"eA==")", false},
      {"undefined", "undefined", false},
      {"raw control character", "{\"Request\":{\"URL\":\"a\x01\"}}", false},
      {"leading zero", R"({"Request":{"ReturnOverrides":{"ResponseCode":0403}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VMReturnObject quick;
    EXPECT_EQ(ReadVMReturnObjectQuickly(c.text, quick), c.quick);
    VMReturnObject expected;
    auto status = record::FromJson(c.text, expected);
    auto decoded = DecodeVMReturnObject(c.text);
    // An assert, not an expect: the lines below read either the error or the value, and only one
    // of them is there.
    ASSERT_EQ(decoded.has_value(), status.has_value());
    if (!status) {
      EXPECT_EQ(decoded.error().message, status.error().message);
      continue;
    }
    // Compared as JSON text, which covers the nested request, overrides and session in one check.
    EXPECT_EQ(record::ToJson(*decoded), record::ToJson(expected));
    if (c.quick) {
      EXPECT_EQ(record::ToJson(quick), record::ToJson(expected));
    }
  }
}

// kRequest also carries members without a field here, such as "Params" and "Method", which have to
// be skipped without disturbing their neighbours.
TEST(VMReturnObjectTest, ReadsEveryMemberTheStepUses) {
  auto decoded = DecodeVMReturnObject(R"({"Request":)" + kRequest +
                                      R"(,"SessionMeta":{"tier":"gold"},"AuthValue":"key"})");
  ASSERT_TRUE(decoded);
  const MiniRequestObject& r = decoded->Request;
  EXPECT_EQ(r.SetHeaders.at("X-Esc"), "a\"b\\c\n\x01\u2028\U0001F600//");
  EXPECT_EQ(r.DeleteHeaders, (std::vector<std::string>{"X-Gone", ""}));
  // Still base64: decoding the JSON leaves the body's own encoding alone.
  EXPECT_EQ(r.Body, "bmV3IGJvZHk=");
  EXPECT_EQ(r.URL, "/jspre/1k?a=1");
  EXPECT_EQ(r.AddParams.at("single"), "one");
  EXPECT_EQ(r.ExtendedParams.at("multi"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(r.DeleteParams, (std::vector<std::string>{"drop"}));
  EXPECT_EQ(r.ReturnOverrides.ResponseCode, 403);
  EXPECT_EQ(r.ReturnOverrides.ResponseError, "not you");
  EXPECT_EQ(r.ReturnOverrides.ResponseHeaders.at("x-why"), "policy");
  EXPECT_TRUE(r.ReturnOverrides.OverrideError);
  EXPECT_EQ(decoded->SessionMeta.at("tier"), "gold");
  EXPECT_EQ(decoded->AuthValue, "key");
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
