/*
 * Checks the event name built for a call and the records the middleware sends while a real router
 * serves a request. The fixture puts the middleware on the "/api" subrouter and attaches a sink
 * that turns each record into a line of text. A test fills in a request, passes it to Serve and
 * compares the collected lines, whose order shows when each record was made. One handler adds a
 * line of its own to the same list, which fixes its place among the records.
 */
#include "dashboard/web/instrumentation_middleware.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orv::dashboard::web {
namespace {

namespace http = orv::platform::http;

// Writes each record the stream forwards as one line, with its pairs.
class RecordingSink : public instrument::Sink {
 public:
  std::vector<std::string> lines;
  void EmitComplete(std::string_view job, instrument::CompletionStatus status, std::int64_t nanos,
                    instrument::KeyValues) override {
    // The duration differs from run to run, so only its being above zero is written; the status
    // appears as its enum number.
    lines.push_back("complete " + std::string(job) + " " +
                    std::to_string(static_cast<int>(status)) + (nanos > 0 ? " timed" : ""));
  }
  void EmitEvent(std::string_view job, std::string_view event, instrument::KeyValues kvs) override {
    std::string line = "event " + std::string(job) + " " + std::string(event);
    for (const auto& [k, v] : kvs) {
      line += ' ';
      line += k;
      line += '=';
      line += v;
    }
    lines.push_back(line);
  }
  // The middleware sends none of the kinds below. They still leave a line, so that an unexpected
  // one breaks the comparison.
  void EmitEventErr(std::string_view, std::string_view, std::string_view,
                    instrument::KeyValues) override {
    lines.push_back("event error");
  }
  void EmitGauge(std::string_view, std::string_view, double, instrument::KeyValues) override {
    lines.push_back("gauge");
  }
  void EmitTiming(std::string_view, std::string_view, std::int64_t,
                  instrument::KeyValues) override {
    lines.push_back("timing");
  }
};

TEST(WriteApiCallEventName, MethodRouteAndCalled) {
  // "/api/apis/" gives two dots in a row, one from its last slash and one from ".called"; an empty
  // pattern leaves just the method and the suffix.
  const struct {
    std::string_view method, pattern, want;
  } cases[] = {
      {"GET", "/api/apis/:apiId/keys/:keyId", "GET.api.apis.:apiId.keys.:keyId.called"},
      {"GET", "/api/apis/", "GET.api.apis..called"},
      {"POST", "", "POST.called"},
  };
  // The text starts filled and is reused over the cases, as the middleware reuses its own per
  // thread: each name must replace the old content, not follow it.
  std::string out = "left over from an earlier call";
  for (const auto& c : cases) {
    WriteApiCallEventName(out, c.method, c.pattern);
    EXPECT_EQ(out, c.want);
  }
}

class InstrumentationMWTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a sink the middleware only calls the next step, and there would be no records to
    // compare.
    ASSERT_TRUE(stream_.AddSink(&sink_));
    auto& api = root_.Sub("/api");
    api.Use(InstrumentationMW(stream_));
    api.Get("/apis/", [](router::Exchange& ex) { ex.response.Write("[]"); });
    api.Handle("POST", "/apis/:apiId/keys/:keyId", [this](router::Exchange& ex) {
      sink_.lines.push_back("handler");
      ex.response.WriteHeader(404);
    });
    api.Get("/broken", [](router::Exchange&) { throw std::runtime_error("broken handler"); });
  }

  void Serve(http::Request& request) {
    http::Response response;
    root_.Serve(request, response);
  }

  // The middleware in root_ keeps a reference to stream_, so stream_ is declared first and thus
  // destroyed after root_.
  instrument::Stream stream_;
  RecordingSink sink_;
  router::Router root_;
};

// The 404 answer still completes with status 0, the Success the middleware passes whatever the
// handler wrote. The size 5 is the length of "hello"; the Content-Length header is not consulted.
TEST_F(InstrumentationMWTest, RecordsTheCallAfterTheHandlerWhateverItAnswered) {
  http::Request request;
  request.method = "POST";
  request.target = "/api/apis/a1/keys/k1?x=1";
  request.path = "/api/apis/a1/keys/k1";
  request.remote_addr = "10.0.0.5:5100";
  request.body = "hello";
  request.headers.Set("Content-Length", "5");
  Serve(request);
  EXPECT_EQ(sink_.lines,
            (std::vector<std::string>{
                "handler",
                "event SystemAPICall POST.api.apis.:apiId.keys.:keyId.called from_ip=10.0.0.5:5100 "
                "method=POST endpoint=/api/apis/a1/keys/k1 raw_url=/api/apis/a1/keys/k1?x=1 size=5",
                "event SystemAPICall SystemCallCompleted", "complete SystemAPICall 0 timed"}));
}

TEST_F(InstrumentationMWTest, TheSizeIsTheBodyLengthOrMinusOneForAChunkedBody) {
  const struct {
    const char* transfer_encoding;
    std::string body;
    const char* want;
  } cases[] = {{nullptr, "", "size=0"}, {"chunked", "abc", "size=-1"}};
  for (const auto& c : cases) {
    // The cases share one sink, so the lines of the case before must go.
    sink_.lines.clear();
    http::Request request;
    request.method = "GET";
    // The path lacks the route's final slash: the event follows the route's pattern
    // ("apis..called"), while endpoint and raw_url keep what the request held.
    request.target = request.path = "/api/apis";
    request.body = c.body;
    if (c.transfer_encoding) request.headers.Set("Transfer-Encoding", c.transfer_encoding);
    Serve(request);
    ASSERT_EQ(sink_.lines.size(), 3u);
    EXPECT_EQ(sink_.lines[0],
              "event SystemAPICall GET.api.apis..called from_ip= method=GET endpoint=/api/apis "
              "raw_url=/api/apis " +
                  std::string(c.want));
  }
}

// The records are sent after next() returns, so an exception from the handler skips them all, the
// completion included.
TEST_F(InstrumentationMWTest, AHandlerThatEndsAbnormallyRecordsNothing) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/api/broken";
  // The test passes whether or not Serve lets the exception through; only the absence of records
  // is checked.
  try {
    Serve(request);
  } catch (const std::runtime_error&) {
    // The server's own recovery, further out, answers such a request.
  }
  EXPECT_TRUE(sink_.lines.empty());
}

}  // namespace
}  // namespace orv::dashboard::web
