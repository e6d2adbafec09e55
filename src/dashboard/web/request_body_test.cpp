/*
 * Checks that ReadAndDecodeRequestBody either fills the target and leaves the response untouched,
 * or returns false with an error answer written and a log line made. The tests wrap a BodyCall's
 * exchange in a Context, then look at the response and, on failure, at what LogCapture saw. They
 * differ in whether a log, a status or a reader of the record's own is passed.
 */
#include "dashboard/web/request_body.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/log_capture.hpp"

namespace orv::dashboard::web {
namespace {

using Counts = std::map<std::string, int>;

struct BodyCall {
  explicit BodyCall(std::string body) { request.body = std::move(body); }
  http::Request request;
  http::Response response;
  // This member must stay last: members are initialised in the order of their declaration, and it
  // is built from the request and response above it.
  router::Exchange exchange{request, response};
};

constexpr std::string_view kMalformedAnswer =
    R"({"Status":"Error","Message":"Request body malformed","Meta":null})";

TEST(RequestBody, MalformedBodiesAreLoggedOnTheHandlersLogAndAnswered) {
  // The second body is valid JSON, but "one" is not an int, so it must fail just as plain text
  // does. Status 0 makes the call without a status and expects 403; 400 is passed in and expected
  // back.
  struct Case {
    std::string body;
    int status;  // 0: the default
  } cases[] = {
      {"not json", 0},
      {R"({"a":"one"})", 0},
      {R"([1,2])", 400},
  };
  for (const auto& c : cases) {
    // A new capture for each body keeps the count of exactly one line below independent of the
    // other cases.
    test_support::LogCapture log;
    BodyCall call(c.body);
    Context ctx(call.exchange);
    Counts into;
    auto handler_log = orv::log::Shared().WithField("prefix", "groups");
    bool decoded = c.status == 0 ? ReadAndDecodeRequestBody(ctx, into, handler_log)
                                 : ReadAndDecodeRequestBody(ctx, into, handler_log, c.status);
    EXPECT_FALSE(decoded) << c.body;
    EXPECT_EQ(call.response.Status(), c.status == 0 ? 403 : c.status) << c.body;
    EXPECT_EQ(call.response.Body(), kMalformedAnswer) << c.body;
    const std::string text = log.Text();
    EXPECT_EQ(log.Count("Unmarshalling request body failed, malformed"), 1) << text;
    EXPECT_NE(text.find("level=error"), std::string::npos) << text;
    EXPECT_NE(text.find("prefix=groups"), std::string::npos) << text;
    EXPECT_NE(text.find("error="), std::string::npos) << text;
  }
}

TEST(RequestBody, ADecodedBodyFillsTheTargetAndAnswersNothing) {
  BodyCall call(R"({"a":1,"b":2})");
  Context ctx(call.exchange);
  Counts into;
  EXPECT_TRUE(ReadAndDecodeRequestBody(ctx, into, orv::log::Shared().Base()));
  EXPECT_EQ(into, (Counts{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(call.response.Written());
}

// A record with a reader of its own is read with it, from the request body.
TEST(RequestBody, TheRecordsOwnReaderDecides) {
  std::string seen;
  auto reader = [&seen](std::string_view text, Counts& into) -> Status {
    seen = std::string(text);
    if (text == "yes") {
      into["read"] = 1;
      return Ok();
    }
    return Fail("not yes");
  };
  BodyCall good("yes");
  Context good_ctx(good.exchange);
  Counts into;
  EXPECT_TRUE(ReadAndDecodeRequestBody(good_ctx, into, reader, orv::log::Shared().Base()));
  EXPECT_EQ(into, (Counts{{"read", 1}}));
  EXPECT_FALSE(good.response.Written());

  test_support::LogCapture log;
  BodyCall bad(R"({"a":1})");  // JSON the plain decoder would take
  Context bad_ctx(bad.exchange);
  EXPECT_FALSE(ReadAndDecodeRequestBody(bad_ctx, into, reader, orv::log::Shared().Base()));
  // The reader got the raw body, and the plain decoder did not step in after the reader had
  // refused it.
  EXPECT_EQ(seen, R"({"a":1})");
  EXPECT_EQ(bad.response.Status(), 403);
  EXPECT_EQ(bad.response.Body(), kMalformedAnswer);
  EXPECT_NE(log.Text().find("error=\"not yes\""), std::string::npos) << log.Text();
}

TEST(RequestBody, WithoutALogTheBrokersAnswerIsGiven) {
  test_support::LogCapture log;
  BodyCall call("{");
  Context ctx(call.exchange);
  Counts into;
  // Without a log argument the failure is answered differently: 500 and another message, here for
  // a body that ends after its opening brace.
  EXPECT_FALSE(ReadAndDecodeRequestBody(ctx, into));
  EXPECT_EQ(call.response.Status(), 500);
  EXPECT_EQ(call.response.Body(),
            R"({"Status":"Error","Message":"OIB: Inbound request decoding failed.","Meta":null})");
  EXPECT_EQ(log.Count("OIB: Inbound request decoding failed: "), 1) << log.Text();
}

}  // namespace
}  // namespace orv::dashboard::web
