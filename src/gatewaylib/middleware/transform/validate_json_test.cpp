/*
 * Runs the step against small APIs with one POST rule and checks the outcome's code and the start
 * of its message. The first test varies the request against a fixed schema, the second varies the
 * schema and the rule's code against a fixed body. The last gives the same streamed request to the
 * step twice, first where it may not block and then where it may.
 */
#include <gtest/gtest.h>

#include "tests/support/gatewaylib/outcome_code.hpp"
#include "tests/support/gatewaylib/step_run.hpp"
#include "gatewaylib/middleware/transform/validate_json.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

using namespace test_support;

Json NameSchema() {
  return {{"type", "object"},
          {"properties", {{"name", {{"type", "string"}}}, {"age", {{"type", "integer"}}}}},
          {"required", {"name"}}};
}

// A `code` of 0 leaves "error_response_code" out of the rule, which is how the cases reach the
// default of 422.
std::shared_ptr<ApiContext> UsersApi(const Json& schema, int code = 0) {
  Json rule = {{"path", "/users"}, {"method", "POST"}, {"schema", schema}};
  if (code) rule["error_response_code"] = code;
  return ApiWith({{"validate_json", {rule}}});
}

TEST(ValidateJSON, BodiesAgainstTheSchema) {
  auto api = UsersApi(NameSchema());
  ValidateJSON step(*api->spec);
  struct Case {
    std::string method, path, body;
    int code;
    std::string error;  // a prefix of the message
  } cases[] = {
      {"POST", "/api/users", R"({"name":"ann","age":3})", 200, ""},
      {"POST", "/api/users", R"({"name":5})", 422, "name: Invalid type. Expected: string"},
      {"POST", "/api/users", "not json", 400, "JSON parsing error: "},
      {"POST", "/api/users", "", 400, "JSON parsing error: "},
      {"POST", "/api/users", "[1,", 400, "JSON parsing error: "},
      {"GET", "/api/users", "not json", 200, ""},   // the rule is for POST
      {"POST", "/api/other", "not json", 200, ""},  // no rule
  };
  for (const auto& c : cases) {
    auto request = MakeRequest(c.method, c.path, {}, c.body);
    auto run = RunStep(step, *api, request);
    EXPECT_EQ(CaseCode(run.outcome), c.code) << c.body;
    // An empty expected prefix matches whatever the message is, so for the 200 cases the code
    // alone decides.
    EXPECT_TRUE(run.outcome.error.value_or("").starts_with(c.error))
        << c.body << ": " << run.outcome.error.value_or("");
    EXPECT_EQ(request.body, c.body);  // the upstream gets the body unchanged
  }
  // One message per violation, joined.
  auto both = MakeRequest("POST", "/api/users", {}, R"({"age":"x"})");
  // The body lacks the required "name" and gives text for the integer "age". These are two
  // violations, so the separator must appear; their order is not checked.
  auto run = RunStep(step, *api, both);
  EXPECT_EQ(CaseCode(run.outcome), 422);
  EXPECT_NE(run.outcome.error->find("; "), std::string::npos) << *run.outcome.error;
}

TEST(ValidateJSON, RuleSettingsAndUnusableSchemas) {
  struct Case {
    std::string name;
    Json schema;
    int code_setting;
    int code;
    std::string error;
  } cases[] = {
      {"own error code", NameSchema(), 400, 400, "name: "},
      {"draft 04 named", {{"$schema", "http://json-schema.org/draft-04/schema#"}, {"required", {"nick"}}},
       0, 422, "nick: "},
      {"draft 07 named", {{"$schema", "http://json-schema.org/draft-07/schema#"}}, 0, 500,
       "unsupported schema, unable to validate"},
      {"no schema", nullptr, 0, 500, "no schemas to validate against"},
      {"invalid schema", {{"type", 5}}, 0, 400, "JSON parsing error: "},
  };
  // Each case sends the same body, {"name":5}. It breaks NameSchema by its type and the draft 04
  // schema by having no "nick". The first and last cases both expect 400, and the message tells a
  // failed validation from a schema that did not compile.
  for (const auto& c : cases) {
    auto api = UsersApi(c.schema, c.code_setting);
    ValidateJSON step(*api->spec);
    auto request = MakeRequest("POST", "/api/users", {}, R"({"name":5})");
    auto run = RunStep(step, *api, request);
    EXPECT_EQ(CaseCode(run.outcome), c.code) << c.name;
    EXPECT_TRUE(run.outcome.error.value_or("").starts_with(c.error))
        << c.name << ": " << run.outcome.error.value_or("");
  }
}

TEST(ValidateJSON, StreamedBodyIsReadOnAWorker) {
  auto api = UsersApi(NameSchema());
  ValidateJSON step(*api->spec);
  auto request = MakeRequest("POST", "/api/users", {}, "");
  // Hands over the whole body on the first Read and an empty piece on later ones, calling
  // `deliver` before Read returns. The piece is a view of `body`, which must stay unchanged while
  // it is read.
  struct OnePiece : platform::http::RequestBody {
    std::string body;
    bool sent = false;
    platform::http::Headers none;
    void Read(std::function<void(Result<std::string_view>)> deliver) override {
      std::string_view piece = sent ? std::string_view() : std::string_view(body);
      sent = true;
      deliver(piece);
    }
    const platform::http::Headers& Trailers() const override { return none; }
  };
  auto stream = std::make_shared<OnePiece>();
  stream->body = R"({"name":"ann"})";
  request.body_stream = stream;
  // This run has to come first and leave the stream unread: OnePiece gives its text once, so the
  // second run could not answer 200 if the first had consumed it.
  EXPECT_EQ(CaseCode(RunStep(step, *api, request, /*may_block=*/false).outcome), kWouldBlockCase);
  EXPECT_EQ(CaseCode(RunStep(step, *api, request, /*may_block=*/true).outcome), 200);
  // After the blocking run the text lives in the request and the stream is gone, so later steps
  // read it from there.
  EXPECT_EQ(request.body, R"({"name":"ann"})");
  EXPECT_EQ(request.body_stream, nullptr);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::transform
