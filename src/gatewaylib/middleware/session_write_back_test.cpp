/*
 * Checks the session write-back through whole chains against a test Redis server. A small
 * authenticating step sets a session and schedules its update or not; the tests then look for the
 * key in the store and in the local session cache. The first test varies the step's outcome, the
 * second splits one run in two to see on which side of the stop the write happens.
 */
#include "gatewaylib/middleware/session_write_back.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::middleware {
namespace {

// Sets the request's session (token "tok-12345") and answers as told.
class Authenticate : public Middleware {
 public:
  Authenticate(bool schedule, Outcome outcome) : schedule_(schedule), outcome_(outcome) {}
  std::string Name() const override { return "Authenticate"; }
  Outcome ProcessRequest(Exchange& x, const Json&) override {
    auto session = std::make_shared<user::SessionState>();
    session->Rate = 42;
    // SetSession must accept the session in each run; its last argument decides whether an update
    // is scheduled, which is what the write-back depends on.
    EXPECT_TRUE(x.context.SetSession(session, "tok-12345", schedule_));
    return outcome_;
  }

 private:
  bool schedule_;
  Outcome outcome_;
};

TEST(SessionWriteBack, WrittenOnlyWhenScheduledAndCached) {
  // The global configuration is shared by the process, so it is set to defaults here rather than
  // left as another test had it.
  config::SetGlobal(config::Config{});
  test_support::RedisServer redis;
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto store =
      std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "apikey-");
  auto sessions = std::make_shared<session::SessionManager>(store);
  auto templates = *ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
  struct Case {
    const char* name;
    bool schedule;
    Outcome outcome;
    bool written;
  } cases[] = {
      {"answered with an update scheduled", true, Outcome::Answered(), true},
      {"error with an update scheduled", true, Outcome::Failed("no", 403), true},
      {"passed on with an update scheduled", true, Outcome::Next(), true},
      {"nothing scheduled", false, Outcome::Answered(), false},
  };
  for (const auto& c : cases) {
    // The rows share one token, so both the store and the cache are emptied first. Without this, a
    // key left by an earlier row would make the "nothing scheduled" row find "1".
    redis.Command({"DEL", "apikey-tok-12345"});
    session::SessionCache().Flush();
    auto api = std::make_shared<ApiContext>();
    api->spec = apispec::MakeSpec({}, config::Global());
    auto chain = Chain::Build(api, {std::make_shared<Authenticate>(c.schedule, c.outcome)},
                              templates, nullptr, SessionWriterFor(sessions));
    ASSERT_TRUE(chain);
    platform::http::Request request;
    platform::http::Response response;
    ctx::RequestContext context;
    (*chain)->Serve(request, response, context);
    EXPECT_EQ(redis.Command({"EXISTS", "apikey-tok-12345"}), c.written ? "1" : "0") << c.name;
    EXPECT_EQ(session::SessionCache().Get(storage::HashKey("tok-12345")).has_value(), c.written)
        << c.name;
    // This binds only rows that expect a write: there the flag must be cleared, while for the
    // unscheduled row it holds whatever the flag is.
    EXPECT_FALSE(context.SessionUpdateScheduled() && c.written) << c.name;
  }
  ctx::RequestContext empty;
  platform::http::Request request;
  platform::http::Response response;
  ApiContext api;
  Exchange x{request, response, empty, api};
  // The context has no session, so the function returns false before it reads the API's
  // configuration; an ApiContext without a spec is therefore enough.
  EXPECT_FALSE(UpdateRequestSession(x, *sessions));
}

// On an I/O thread the chain stops before the write-back (it may wait on the store) and the
// final handler; both run when the chain goes on from there on a worker.
TEST(SessionWriteBack, APassedRequestIsWrittenBackOffTheIOThreadBeforeItGoesOn) {
  config::SetGlobal(config::Config{});
  test_support::RedisServer redis;
  platform::redis::Options options;
  options.addrs = {redis.address()};
  auto sessions = std::make_shared<session::SessionManager>(
      std::make_shared<storage::RedisCluster>(platform::redis::NewClient(options), "apikey-"));
  auto templates = *ErrorTemplates::FromTexts({{"error.json", "{{.Message}}"}});
  auto api = std::make_shared<ApiContext>();
  api->spec = apispec::MakeSpec({}, config::Global());
  // The step declares itself non-blocking so that it can run with may_block off, leaving the
  // write-back as the point where the chain has to stop.
  class NonBlocking : public Authenticate {
   public:
    using Authenticate::Authenticate;
    bool Blocking() const override { return false; }
  };
  std::string at_final;
  // The final handler asks the store at the moment it runs, so "1" shows that the write came
  // first, and an empty string that the handler has not run yet.
  auto chain = Chain::Build(
      api, {std::make_shared<NonBlocking>(true, Outcome::Next())}, templates,
      [&](Exchange&) { at_final = redis.Command({"EXISTS", "apikey-tok-12345"}); },
      SessionWriterFor(sessions));
  ASSERT_TRUE(chain);
  platform::http::Request request;
  platform::http::Response response;
  ctx::RequestContext context;
  Exchange x{request, response, context, (*chain)->api()};
  x.may_block = false;
  auto stopped = (*chain)->Run(x);
  // A value means the chain stopped early; it marks where to go on and is handed to the second
  // Run.
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(redis.Command({"EXISTS", "apikey-tok-12345"}), "0");
  EXPECT_TRUE(at_final.empty());
  x.may_block = true;
  // With blocking allowed, the run resumes from that point, and no value means it reached the end.
  EXPECT_FALSE((*chain)->Run(x, *stopped).has_value());
  EXPECT_EQ(at_final, "1");
  EXPECT_FALSE(context.SessionUpdateScheduled());
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
