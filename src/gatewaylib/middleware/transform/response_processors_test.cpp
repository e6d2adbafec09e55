/*
 * Runs the response handlers as a gateway would find them: by name, through the table that
 * RegisterSteps fills. Handle makes the handler from its options, lays an Exchange and an
 * UpstreamResponse over the test's Answer, and calls HandleResponse; the test then reads the
 * changed headers and body out of that same Answer. The URL rewriting and the body encodings are
 * also tested directly, without a handler. Many tests are tables of cases run in one loop, and the
 * case's name in the failure message tells which one broke.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/transform/body_encoding.hpp"
#include "gatewaylib/middleware/transform/header_transform.hpp"
#include "gatewaylib/middleware/transform/register.hpp"
#include "gatewaylib/middleware/transform/response_processors.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/base64/base64.hpp"
#include "tests/support/gatewaylib/step_run.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using namespace test_support;

// The table the family registers its steps and processors in.
const StepTable& Processors() {
  // Built on the first call and shared by the tests after it, so a test must not rely on a fresh
  // table.
  static const StepTable table = [] {
    StepTable made;
    RegisterSteps(made);
    return made;
  }();
  return table;
}

// Both the input and the result of Handle: a test fills it with what the upstream sent and
// afterwards reads what the client would get.
struct Answer {
  int status = 200;
  platform::http::Headers headers;
  std::string body;
};

// Runs the named handler, initialised with `options`, over `answer` for a GET of `path`.
// `accept_encoding`: the client's Accept-Encoding, when not empty.
Status Handle(const std::string& name, const Json& options, const ApiContext& api,
              const std::string& path, Answer& answer, ctx::RequestContext context = {},
              const std::string& accept_encoding = "") {
  // The lookup result is checked before use, so a name that is not registered gives a failed
  // Status instead of a null dereference.
  const ProcessorFactory* factory = Processors().ProcessorOf(name);
  if (factory == nullptr) return Fail("no handler " + name);
  auto made = (*factory)({options, api, nullptr});
  // Options that the handler refuses surface here, before any answer is touched. The caller sees
  // them as the same kind of failed Status as an error in HandleResponse.
  if (!made) return std::unexpected(made.error());
  auto handler = *made;
  auto request = MakeRequest("GET", path);
  // Set only when given, so that the default stands for a client that sends no Accept-Encoding at
  // all, not one that sends an empty field.
  if (!accept_encoding.empty()) request.headers.Set("Accept-Encoding", accept_encoding);
  platform::http::Response response;
  // The response in the exchange is local and is dropped on return; what a handler does is seen
  // only through the upstream answer below.
  Exchange x{request, response, context, api};
  // The headers and body are the caller's own, not copies, which is how the handler's edits reach
  // the test.
  UpstreamResponse upstream{answer.status, answer.headers, answer.body};
  return handler->HandleResponse(x, upstream, user::SessionState{});
}

// Asks the table itself, without making a handler, so this covers registration alone.
TEST(ResponseProcessors, NamesThisBuildServes) {
  for (const char* name : {"header_injector", "header_transform", "response_body_transform",
                           "response_body_transform_jq"}) {
    EXPECT_NE(Processors().ProcessorOf(name), nullptr) << name;
  }
  // The plug-in response hook is registered by the plug-in hosts' family.
  EXPECT_EQ(Processors().ProcessorOf("custom_mw_res_hook"), nullptr);
  EXPECT_EQ(Processors().ProcessorOf("no_such"), nullptr);
}

// The header x-a is written at each stage, and the last writer wins: the upstream's "upstream"
// gives way to "path" where the rule matches, then to "version", then to "options". Seeing
// "options" in both cases therefore fixes the order of the stages.
TEST(HeaderInjector, PathRuleThenVersionThenItsOwnOptions) {
  auto api =
      ApiWith({{"transform_response_headers",
                {{{"path", "/special"},
                  {"method", "GET"},
                  {"delete_headers", {"x-upstream"}},
                  {"add_headers", {{"x-a", "path"}, {"x-path", "p"}}}}}}},
              {{"global_response_headers", {{"x-a", "version"}, {"x-who", "[$orv_context.who]"}}},
               {"global_response_headers_remove", {"x-version-drop"}}},
              {{"enable_context_vars", true}});
  // The line break in x-split must be gone from the sent value, "ab", since a kept CR LF would end
  // the header line early. Removing x-path here undoes what the path rule added, which shows that
  // the options run after the rule.
  Json options = {{"add_headers", {{"x-a", "options"}, {"x-split", "a\r\nb"}}},
                  {"remove_headers", {"x-path"}}};
  // In the plain case the path rule does not match, so X-Upstream stays "u"; in the special case
  // the rule deletes it. X-Who shows a context variable put inside a longer value: "a b" gives "[a
  // b]".
  struct Case {
    std::string path;
    std::map<std::string, std::string> want;  // "": absent
  } cases[] = {
      {"/api/plain",
       {{"X-A", "options"},
        {"X-Upstream", "u"},
        {"X-Version-Drop", ""},
        {"X-Who", "[a b]"},
        {"X-Split", "ab"}}},
      {"/api/special", {{"X-A", "options"}, {"X-Upstream", ""}, {"X-Path", ""}}},
  };
  for (const auto& c : cases) {
    Answer answer;
    answer.headers.Add("X-Upstream", "u");
    answer.headers.Add("X-Version-Drop", "v");
    answer.headers.Add("x-a", "upstream");
    // Made anew for each case because it is moved into Handle.
    ctx::RequestContext context;
    context.Data()["who"] = "a b";
    ASSERT_TRUE(Handle("header_injector", options, *api, c.path, answer, std::move(context)));
    for (const auto& [name, value] : c.want) {
      // A missing header reads as an empty text, so one comparison serves both the expected values
      // and the "" that stands for absent.
      EXPECT_EQ(std::string(answer.headers.Get(name)), value) << c.path << " " << name;
      if (!value.empty()) {
        // One value means the header was replaced. Had the stages appended, x-a would carry the
        // upstream's value and the later ones side by side.
        EXPECT_EQ(answer.headers.Values(name).size(), 1u) << name;
      }
    }
  }
}

TEST(ResponseProcessors, OptionsOfTheWrongTypeAreRefused) {
  auto api = ApiWith(Json::object());
  Answer answer;
  EXPECT_FALSE(Handle("header_injector", {{"add_headers", "x"}}, *api, "/api/x", answer));
  // The wrong type sits one level down here, in "headers", so checking only the outer object would
  // not catch it.
  EXPECT_FALSE(Handle("header_transform", {{"rev_proxy_header_cleanup", {{"headers", 5}}}}, *api,
                      "/api/x", answer));
  // Keys are matched without regard to case.
  EXPECT_TRUE(Handle("header_injector", {{"Add_Headers", {{"x", "1"}}}}, *api, "/api/x", answer));
  EXPECT_EQ(answer.headers.Get("X"), "1");
}

// GatewayLocation is called directly, with the listen path fixed at "/api/". Without stripping,
// the target path is just taken off: "/a1/items" becomes "/items". With stripping, the listen path
// takes its place: "/a1/items" becomes "/api/items". Query and fragment are kept.
TEST(HeaderTransform, RewritesTheUpstreamsUrlsByComponent) {
  // The unchanged cases matter as much as the rewritten ones. "/a1b/items" begins with the letters
  // of "/a1" but not with that whole segment, another host is not the gateway's to rewrite, and a
  // value that is no URL comes back as it was.
  struct Case {
    std::string name, target_url;
    bool strip;
    std::string request_path, value, want;
  } cases[] = {
      {"scheme, host and target path", "http://up.test/a1/", false, "/a1/x",
       "http://up.test/a1/items?q=1", "https://gw.test/items?q=1"},
      {"path prefix to the listen path", "http://up.test/a1/", true, "/a1/x",
       "http://up.test/a1/items", "https://gw.test/api/items"},
      {"scheme text elsewhere is not touched", "http://up.test/a1", true, "/a1/x",
       "http://up.test/a1/http-and-up.test", "https://gw.test/api/http-and-up.test"},
      {"a relative location", "http://up.test/a1/", true, "/a1/x", "/a1/items#top",
       "/api/items#top"},
      {"not a segment of the target path", "http://up.test/a1/", true, "/a1/x", "/a1b/items",
       "/a1b/items"},
      {"another host", "http://up.test/a1/", true, "/a1/x", "http://other.test/a1/items",
       "http://other.test/a1/items"},
      {"no target path: the request's path", "http://up.test", true, "/items", "/items",
       "/api/items"},
      {"no target path: another path", "http://up.test", true, "/items", "/other", "/other"},
      {"not a URL", "http://up.test/a1/", true, "/a1/x", "http://up test/a1/",
       "http://up test/a1/"},
  };
  // When the target URL has no path there is no prefix to swap, so a relative location is
  // rewritten only if it equals the request's path: for a request of "/items", "/items" gains
  // "/api" while "/other" stays.
  for (const auto& c : cases) {
    apidef::APIDefinition definition;
    definition.Proxy.ListenPath = "/api/";
    definition.Proxy.TargetURL = c.target_url;
    definition.Proxy.StripListenPath = c.strip;
    EXPECT_EQ(GatewayLocation(c.value, definition, "https://gw.test", c.request_path), c.want)
        << c.name;
  }
}

TEST(HeaderTransform, ChangesTheNamedHeadersOnlyAndFailsOnABadTarget) {
  auto api =
      ApiWith(Json::object(), Json::object(),
              {{"proxy", {{"target_url", "http://up.test/a1/"}, {"strip_listen_path", true}}}});
  // The names are given in lower case while the answer carries "Location", so the match has to
  // ignore case.
  auto options = [](const std::string& target) {
    return Json{{"rev_proxy_header_cleanup",
                 {{"headers", {"location", "content-location"}}, {"target_host", target}}}};
  };
  Answer answer;
  answer.headers.Add("Location", "http://up.test/a1/moved");
  // Points at the upstream too but is not in the list, so it has to come through unchanged.
  answer.headers.Add("Link", "http://up.test/a1/other");
  ASSERT_TRUE(Handle("header_transform", options("https://gw.test:8443"), *api, "/api/x", answer));
  // The port of target_host is kept, and "/a1" gives way to "/api" because the API strips its
  // listen path.
  EXPECT_EQ(answer.headers.Get("Location"), "https://gw.test:8443/api/moved");
  EXPECT_EQ(answer.headers.Get("Link"), "http://up.test/a1/other");
  // A listed header that the upstream did not send must not be created.
  EXPECT_FALSE(answer.headers.Has("Content-Location"));
  // A URL scheme has to begin with a letter, so this target cannot be parsed and the call fails.
  EXPECT_FALSE(Handle("header_transform", options("1http://x"), *api, "/api/x", answer));
}

// Makes an API with one response template on GET "/t". The source is encoded because "blob" mode
// carries the template as base64. Context variables are on, so the template data holds
// _orv_context in addition to what the body gives, and the cases that print "len ." count it.
std::shared_ptr<ApiContext> ResponseTemplateApi(const std::string& input,
                                                const std::string& source) {
  Json rule = {{"path", "/t"},
               {"method", "GET"},
               {"template_data",
                {{"input_type", input},
                 {"template_mode", "blob"},
                 {"template_source", base64::StdEncode(source)}}}};
  return ApiWith({{"transform_response", {rule}}}, Json::object(), {{"enable_context_vars", true}});
}

// The expected text is compared after decoding, since compressed bytes may differ between library
// builds while the text may not. An array body is reached as ".array", as the template data has to
// be an object.
TEST(ResponseBodyTransform, TemplatesTheBodyInItsEncoding) {
  struct Case {
    std::string name, input, source, encoding, body, want;
  } cases[] = {
      {"json", "json", "n={{.name}}", "", R"({"name":"ann"})", "n=ann"},
      {"a list", "json", "{{range .array}}<{{.}}>{{end}}", "", "[1,2]", "<1><2>"},
      {"context variables", "json", "{{._orv_context.who}}", "", "{}", "ctx"},
      {"gzip", "json", "n={{.name}}", "gzip", R"({"name":"zip"})", "n=zip"},
      {"deflate", "json", "n={{.name}}", "deflate", R"({"name":"raw"})", "n=raw"},
      {"xml", "xml", "{{.a.b}}", "", "<a><b>x</b></a>", "x"},
      {"empty xml body", "xml", "{{len .}}", "", "", "2"},  // "_" and "_orv_context"
      {"unknown input type is json", "", "{{.v}}", "", R"({"v":3})", "3"},
      {"not json: empty data", "json", "x{{len .}}", "", "{not json", "x1"},  // _orv_context
      {"not xml: empty data", "xml", "x{{len .}}", "", "<a><b></a>", "x1"},
      {"failing template: unchanged", "json", "{{index .name 5}}", "", R"({"name":1})",
       R"({"name":1})"},
  };
  for (const auto& c : cases) {
    auto api = ResponseTemplateApi(c.input, c.source);
    Answer answer;
    // Encoded as the upstream would send it; with an empty encoding the body stays plain.
    answer.body = EncodeBody(c.body, c.encoding);
    const std::string sent = answer.body;
    if (!c.encoding.empty()) answer.headers.Set("Content-Encoding", c.encoding);
    answer.headers.Set("Content-Length", std::to_string(answer.body.size()));
    ctx::RequestContext context;
    context.Data()["who"] = "ctx";
    // Expected to succeed even for the template that fails at run time, where indexing the number
    // 1 is an error: such a failure leaves the answer alone and is not reported to the caller.
    ASSERT_TRUE(Handle("response_body_transform", nullptr, *api, "/api/t", answer,
                       std::move(context), "gzip, deflate"))
        << c.name;
    // A wanted text equal to the input marks the case whose template fails.
    if (c.want == c.body) {
      EXPECT_EQ(answer.body, sent) << c.name;  // the upstream's bytes, as they came
    } else {
      // The last argument caps the decoded size, here 1 MiB, far above what these cases need.
      auto decoded = DecodeBody(answer.body, c.encoding, 1 << 20);
      ASSERT_TRUE(decoded) << c.name;
      EXPECT_EQ(*decoded, c.want) << c.name;
    }
    // The length has to be that of the encoded bytes that are sent, not of the rendered text.
    EXPECT_EQ(answer.headers.Get("Content-Length"), std::to_string(answer.body.size())) << c.name;
    EXPECT_EQ(answer.headers.Get("Content-Encoding"), c.encoding) << c.name;
  }
}

// An encoded body that does not decode, and one sent to a client that accepts no encoding
// (its bytes read as they came, which are no JSON), give the template empty data; the output
// is encoded as the upstream's Content-Encoding says.
TEST(ResponseBodyTransform, BodiesThatDoNotReadGiveTheTemplateEmptyData) {
  auto api = ResponseTemplateApi("json", "replaced {{len .}}");
  // Two members, so the count tells the outcomes apart: had this body been read, the template
  // would print 3 with _orv_context, and 2 for the {"a":1} body below. The expected 1 shows that
  // nothing of the body got in.
  const std::string gzipped = EncodeBody(R"({"a":1,"b":2})", "gzip");
  struct Case {
    std::string name, encoding, body, accept_encoding;
  } cases[] = {
      {"not gzip", "gzip", R"({"a":1})", "gzip"},
      {"gzip cut short", "gzip", gzipped.substr(0, gzipped.size() / 2), "gzip"},
      {"not deflate", "deflate", "\xff\xff\xff", "deflate"},
      {"gzip to a client that accepts none", "gzip", gzipped, ""},
  };
  for (const auto& c : cases) {
    Answer answer;
    answer.body = c.body;
    answer.headers.Set("Content-Encoding", c.encoding);
    ASSERT_TRUE(Handle("response_body_transform", nullptr, *api, "/api/t", answer, {},
                       c.accept_encoding))
        << c.name;
    // Decoding has to work even for the client that accepts no encoding, because the output still
    // follows the Content-Encoding header.
    auto decoded = DecodeBody(answer.body, c.encoding, 1 << 20);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, "replaced 1") << c.name;  // _orv_context alone
    EXPECT_EQ(answer.headers.Get("Content-Length"), std::to_string(answer.body.size())) << c.name;
  }
  // An answer that carries no body gets none.
  Answer no_content;
  // The path has a template rule, so only the status keeps the body empty here.
  no_content.status = 204;
  ASSERT_TRUE(Handle("response_body_transform", nullptr, *api, "/api/t", no_content));
  EXPECT_EQ(no_content.body, "");
  // A path without a rule is left alone.
  Answer other;
  other.body = "{}";
  ASSERT_TRUE(Handle("response_body_transform", nullptr, *api, "/api/other", other));
  EXPECT_EQ(other.body, "{}");
}

// The size cap guards against a small body that unpacks to a very large one, which is why the text
// is highly repetitive.
TEST(BodyEncoding, RoundTripsAndBoundsTheDecodedSize) {
  const std::string text(100000, 'a');
  for (const char* encoding : {"gzip", "deflate"}) {
    std::string encoded = EncodeBody(text, encoding);
    EXPECT_LT(encoded.size(), text.size()) << encoding;
    // The cap is inclusive: 100000 bytes pass a limit of 100000 and fail one of 99999.
    EXPECT_EQ(DecodeBody(encoded, encoding, text.size()).value_or(""), text) << encoding;
    EXPECT_FALSE(DecodeBody(encoded, encoding, text.size() - 1)) << encoding;
  }
  // An encoding other than the ones handled leaves the bytes as they are.
  EXPECT_EQ(EncodeBody("x", "br"), "x");
  // gzip carries its header: 1f 8b.
  EXPECT_EQ(EncodeBody("x", "gzip").substr(0, 2), "\x1f\x8b");
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::transform
