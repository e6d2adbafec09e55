/*
 * Holds the hand-written JSON writers for script input to the output of the JSON library. Each row
 * of a case table becomes one request; the reference functions build its expected text as a JSON
 * object and dump it, and the writers' results must be equal to that, refusals included. A second
 * test does the same for single strings, valid and invalid. Because texts are compared byte for
 * byte, the order in which the references add members is part of what is tested.
 */
#include "gatewaylib/jsvm/scriptapi/script_json.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/jsvm/steps/js_middleware.hpp"
#include "gatewaylib/jsvm/steps/virtual_endpoint.hpp"
#include "gatewaylib/middleware/parse_form.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using test_support::MakeRequest;

// The requests' texts as the JSON library builds and dumps them: what the direct writers must
// give byte for byte (none where that dump throws).
record::OrderedJson ReferenceHeaderLists(const platform::http::Headers& headers) {
  // Starts as an object so that a request without headers gives {} and not null.
  record::OrderedJson lists = record::OrderedJson::object();
  for (const auto& field : headers.All()) {
    auto& list = lists[std::string(field.name)];
    // Indexing a new name creates a null member, which becomes a list here; a repeated name finds
    // its list and adds to it, so X-A: 1, X-B: 2, X-A: 3 gives {"X-A":["1","3"],"X-B":["2"]}.
    if (!list.is_array()) list = record::OrderedJson::array();
    list.push_back(std::string(field.value));
  }
  return lists;
}

std::optional<std::string> ReferenceMiniRequest(const platform::http::Request& request) {
  record::OrderedJson headers = ReferenceHeaderLists(request.headers);
  // The braces make a list of one, which replaces whatever Host list the header fields gave. A
  // Host member already there keeps its place among the others; a new one comes last.
  if (auto host = request.Host(); !host.empty()) headers["Host"] = {std::string(host)};
  record::OrderedJson overrides;
  overrides["ResponseCode"] = 0;
  overrides["ResponseError"] = "";
  overrides["ResponseBody"] = "";
  overrides["ResponseHeaders"] = record::OrderedJson::object();
  overrides["OverrideError"] = false;
  record::OrderedJson object;
  object["Headers"] = std::move(headers);
  // Empty containers are named by kind, as a default-made value would be dumped as null.
  object["SetHeaders"] = record::OrderedJson::object();
  object["DeleteHeaders"] = record::OrderedJson::array();
  object["Body"] = "";  // the body goes in as its bytes, beside the text
  object["URL"] = request.target;
  object["Params"] = request.QueryValues();
  object["AddParams"] = record::OrderedJson::object();
  object["ExtendedParams"] = record::OrderedJson::object();
  object["DeleteParams"] = record::OrderedJson::array();
  object["ReturnOverrides"] = std::move(overrides);
  object["IgnoreBody"] = false;
  object["Method"] = request.method;
  object["RequestURI"] = request.target;
  object["Scheme"] = request.tls ? "https" : "http";
  try {
    return record::DumpJson(object);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Unlike the other reference, this one carries the body inside the text, so a body that is not
// UTF-8 makes the dump throw and the expected result empty.
std::optional<std::string> ReferenceVirtualRequest(const platform::http::Request& request) {
  platform::http::Values params = request.QueryValues();
  for (const auto& [name, values] : request.PostForm()) {
    auto& into = params[name];
    // Form values go behind the query's under the same name: target /f?a=0&z=9 with body a=1&a=2
    // gives a the list 0, 1, 2.
    into.insert(into.end(), values.begin(), values.end());
  }
  record::OrderedJson object;
  object["Headers"] = ReferenceHeaderLists(request.headers);
  object["Body"] = request.body;
  object["URL"] = request.target;
  object["Params"] = params;
  object["Scheme"] = request.tls ? "https" : "http";
  try {
    return record::DumpJson(object);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One row of the table. `name` shows up in failure messages, and `headers` is a list of pairs so
// that a row can repeat a name and fix the order.
struct RequestCase {
  const char* name;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = false;
  // Has RequestOf parse the body as a form before the texts are made.
  bool form = false;
};

// Rows pair ordinary requests with ones that strain the writers: characters that need escapes,
// repeated names, and bytes that are not UTF-8 placed in turn in header, target, parameter and
// body, since each place is written separately.
std::vector<RequestCase> Cases() {
  std::string controls;
  // Begins at 0, so the string holds a NUL byte as well.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f\"\\/<>&'";
  // The length is given because the first byte is NUL; without it the string would end up empty.
  const std::string binary("\x00\xff\xfe\x80\x01\n", 6);
  return {
      {"plain", "GET", "/api/1k", {{"Host", "example.com"}, {"Accept", "*/*"}}, ""},
      {"no headers, tls", "GET", "/", {}, "", true},
      {"control characters in a header", "GET", "/", {{"X-Raw", controls}}, controls},
      {"line and paragraph separators", "POST", "/p?q=%E2%80%A8",
       {{"X-Sep", "a\u2028b\u2029c"}}, "body\u2028\u2029"},
      {"four-byte and two-byte characters", "GET", "/caf\xc3\xa9?e=\xf0\x9f\x98\x80",
       {{"X-Emoji", "\xf0\x9f\x98\x80\xc3\xa9"}}, "\xf4\x8f\xbf\xbf"},
      {"repeated headers, host last", "GET", "/r",
       {{"X-A", "1"}, {"X-B", "2"}, {"X-A", "3"}, {"Host", "h1"}, {"X-A", "4"}, {"Host", "h2"}}},
      {"a host field not named Host", "GET", "/", {{"host", "lower"}, {"X-A", "1"}}},
      {"repeated and empty parameters", "GET", "/q?b=2&a=1&b=3&empty=&a=&%00=%01&%E2%80%A8=x",
       {}},
      {"quotes and backslashes in the target", "GET", "/a\"b\\c?x=%22%5C", {}},
      {"binary body", "POST", "/bin", {{"Content-Type", "application/octet-stream"}}, binary},
      {"invalid UTF-8 in a header", "GET", "/", {{"X-Bad", "a\xff"}}},
      {"truncated sequence in a header", "GET", "/", {{"X-Cut", "\xe2\x80"}}},
      {"overlong form in a header", "GET", "/", {{"X-Long", "\xc0\xaf"}}},
      {"surrogate in the target", "GET", "/\xed\xa0\x80", {}},
      {"past U+10FFFF in a parameter", "GET", "/q?x=%F4%90%80%80", {}},
      {"invalid UTF-8 in a header name", "GET", "/", {{"X-\xfe", "v"}}},
      {"form body", "POST", "/f?a=0&z=9",
       {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=%E2%80%A8&a=2", false,
       true},
      {"form body not UTF-8", "POST", "/f",
       {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=%FF", false, true},
  };
}

platform::http::Request RequestOf(const RequestCase& c) {
  platform::http::Headers headers;
  // Add keeps repeated fields, which the rows with several X-A or Host headers depend on.
  for (const auto& [name, value] : c.headers) headers.Add(name, value);
  auto request = MakeRequest(c.method, c.target, std::move(headers), c.body);
  request.tls = c.tls;
  if (c.form) (void)middleware::parseForm(request);
  return request;
}

TEST(ScriptJsonTest, RequestTextsAreTheJsonLibrarysDumpByteForByte) {
  int refused = 0;
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto request = RequestOf(c);
    auto expected = ReferenceMiniRequest(request);
    // Both sides are optionals: they agree on equal texts or when both have none, so a writer that
    // accepts what the library refuses fails here.
    EXPECT_EQ(MiniRequestJson(request), expected);
    auto expected_virtual = ReferenceVirtualRequest(request);
    EXPECT_EQ(VirtualRequestJson(request), expected_virtual);
    // Adds 0, 1 or 2 for a row. The binary body counts once, for the virtual request, as the other
    // text leaves the body out.
    refused += !expected.has_value() + !expected_virtual.has_value();
  }
  // The table reaches the refusals too, not only texts both sides write.
  EXPECT_GT(refused, 5);
}

// Takes every ASCII character plus characters of two, three and four bytes, then strings that are
// not valid UTF-8.
TEST(ScriptJsonTest, StringsEscapeAsTheJsonLibraryDoes) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\u00e9\u2028\u2029\U0001F600";
  std::string out;
  ASSERT_TRUE(AppendScriptString(out, all));
  EXPECT_EQ(out, record::DumpJson(record::Json(all)));
  // Parsing the text back shows that the escapes also mean the original characters.
  EXPECT_EQ(record::Json::parse(out).get<std::string>(), all);
  // In order: a lone continuation byte, overlong forms of two, three and four bytes, a value past
  // U+10FFFF, a surrogate, and a sequence cut short after valid text.
  for (std::string bad : {"\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xf5\x80\x80\x80",
                          "\xed\xbf\xbf", "ok\xf0\x9f\x98"}) {
    std::string ignored;
    // The message shows the string in base64, as dumping it raw would throw, which the next line
    // expects.
    EXPECT_FALSE(AppendScriptString(ignored, bad)) << record::DumpJson(record::Json(base64::StdEncode(bad)));
    EXPECT_THROW((void)record::DumpJson(record::Json(bad)), std::exception);
  }
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
