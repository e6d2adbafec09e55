// Portal pages answered on the listener's I/O thread from what is kept for the portal
// generation read ahead, over a real server, a real Redis and the embedded store, with one
// worker that the test keeps busy to show where each request was answered.
#include "dashboard/portal/api/kept_pages_check.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "dashboard/portal/api/handlers.hpp"
#include "dashboard/portal/api/route_names.hpp"
#include "dashboard/portal/content.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/portal_config.hpp"
#include "dashboard/portal/templates.hpp"
#include "dashboard/portalkeys/catalogue.hpp"
#include "dashboard/services/portal_generation.hpp"
#include "tests/support/dashboard/busy_worker.hpp"
#include "tests/support/dashboard/chain_fixture.hpp"
#include "tests/support/dashboard/read_ahead_listener.hpp"

namespace orv::dashboard::portal::api {
namespace {

using namespace std::chrono_literals;
using access::testing::Ask;
using access::testing::Listening;
using access::testing::Steady;
using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;

class KeptPagesCheck : public access::testing::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    ASSERT_TRUE(SetupPortalTemplates(ORV_HOME_DIR));
    org_ = NewOrg();
    auto conf = PortalModelPortalConfig::New();
    conf.OrgID = org_;
    ASSERT_TRUE(PortalDBHandler{}.Insert(conf));
    auto home = Page::New();
    home.Title = "Welcome home";
    home.Slug = "home";
    home.IsHomepage = true;
    home.OrgId = org_;
    home.Fields = {{"Body", "Hello developers"}};
    ASSERT_TRUE(PortalDBHandler{}.Insert(home));
    auto catalogue = portalkeys::ApiCatalogue::New();
    catalogue.OrgId = org_;
    ASSERT_TRUE(PortalDBHandler{}.Insert(catalogue));
    Mount();
  }

  // The dashboard's chain and the portal's handlers; the threads of the home and catalogue
  // pages are noted, and the portal catalogue's management handler holds the only worker
  // (busy_worker_).
  void Mount() {
    BuildRoutes([this](web::Registry& registry) {
      RegisterHandlers(registry);
      for (std::string_view name : {kPortalHomePageHandler, kPortalCatalogueHandler}) {
        const auto* page = registry.FindHandler<web::PortalContext>(name);
        ASSERT_NE(page, nullptr) << name;
        registry.AddHandler<web::PortalContext>(name, [this, page = *page](web::PortalContext& ctx) {
          {
            std::lock_guard lock(mu_);
            threads_.push_back(std::this_thread::get_id());
          }
          page(ctx);
        });
      }
      busy_worker_.Install(registry, kGetPortalCatalogue, "/api/portal/catalogue");
    });
  }

  std::vector<std::thread::id> TakeThreads() {
    std::lock_guard lock(mu_);
    return std::exchange(threads_, {});
  }

  std::string org_;
  access::testing::BusyWorker busy_worker_;
  std::mutex mu_;
  std::vector<std::thread::id> threads_;
};

// Once rendered on a worker, the home page and the catalogue are answered alike while the only
// worker is busy. A visitor with the organisation's portal cookie, a page of an organisation
// with nothing kept and a page asked after another server's write wait for the worker.
TEST_F(KeptPagesCheck, AKeptPageIsAnsweredWhileTheOnlyWorkerIsBusyAndAnythingElseWaits) {
  const std::string home = "/" + org_ + "/";
  const std::string catalogue = "/" + org_ + "/apis/";
  const auto key = Member("holder@example.com", org_, {{"portal", "read"}}).AccessKey;
  Listening server(true, 1);
  std::vector<std::string> rendered;
  for (const std::string& page : {home, catalogue}) {
    rendered.push_back(Steady(Ask(server.port(), "GET", page, "")));
    ASSERT_EQ(StatusOf(rendered.back()), 200) << rendered.back();
  }
  ASSERT_EQ(TakeThreads().size(), 2u);

  RawSocket holder(server.port());
  ASSERT_NO_FATAL_FAILURE(busy_worker_.Occupy(holder, key));
  EXPECT_EQ(Steady(Ask(server.port(), "GET", home, "")), rendered[0]);
  EXPECT_EQ(Steady(Ask(server.port(), "GET", catalogue, "")), rendered[1]);
  for (std::thread::id thread : TakeThreads()) EXPECT_NE(thread, busy_worker_.worker());

  struct Waiting {
    const char* what;
    std::string target;
    std::string headers;
    // Raises the portal generation in Redis alone before it is asked, as another server
    // sharing the Redis does after its write.
    bool raised_elsewhere;
    int status;
  };
  const Waiting waiting[] = {
      {"a visitor with the portal cookie", home, "Cookie: " + org_ + "_portal=anything\r\n",
       false, 200},
      {"an organisation with nothing kept", "/" + NewOrg() + "/", "", false, 404},
      {"the home page after another server's write", home, "", true, 200},
  };
  std::vector<std::unique_ptr<RawSocket>> asked;
  for (const Waiting& w : waiting) {
    if (w.raised_elsewhere) Redis({"INCR", services::PortalGeneration().FullKeyName()});
    asked.push_back(std::make_unique<RawSocket>(server.port()));
    asked.back()->Send("GET " + w.target + " HTTP/1.1\r\nHost: t\r\n" + w.headers + "\r\n");
  }
  std::this_thread::sleep_for(100ms);  // they wait for the worker: nothing has answered them
  EXPECT_TRUE(TakeThreads().empty());
  busy_worker_.Release();
  EXPECT_EQ(StatusOf(holder.ReadResponse(10s)), 200);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(waiting[i].what);
    const std::string answer = asked[i]->ReadResponse(10s);
    EXPECT_EQ(StatusOf(answer), waiting[i].status) << answer;
  }
  EXPECT_EQ(TakeThreads(), std::vector<std::thread::id>(asked.size(), busy_worker_.worker()));
}

// The pages are answered alike, byte for byte, with and without the read ahead, asked once and
// again (a second time from what is kept).
TEST_F(KeptPagesCheck, PagesAreTheSameWithAndWithoutTheReadAhead) {
  const std::vector<std::string> answers = access::testing::SameAnswersWithAndWithoutReadAhead(
      {"/" + org_ + "/", "/" + org_ + "/apis/"}, [] { return std::string(); });
  for (const std::string& answer : answers) EXPECT_EQ(StatusOf(answer), 200) << answer;
}

// With Redis stopped or silent, a kept page is answered as a worker answers it without the
// read ahead (from the store, nothing kept being trusted), once the read has failed.
TEST_F(KeptPagesCheck, AStoppedOrSilentRedisLeavesThePageToAWorker) {
  ConfigureWithRedis([](config::Config& c) {
    c.AdminSecret = "chain-admin-secret";
    c.RedisTimeout = 1;
  });
  const std::string home = "/" + org_ + "/";
  Listening ahead(true);
  Listening own(false);
  RawSocket kept(ahead.port());  // its next requests meet the store gone
  const std::string rendered = Steady(Ask(kept, "GET", home, ""));
  ASSERT_EQ(StatusOf(rendered), 200);
  ASSERT_EQ(Steady(Ask(kept, "GET", home, "")), rendered);

  const std::function<void()> outages[] = {[] { redis_->Kill(); }, [] { redis_->Pause(); }};
  const std::function<void()> endings[] = {[] { redis_->Start(); }, [] { redis_->Resume(); }};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "stopped" : "silent");
    outages[i]();
    const std::string answer = Steady(Ask(kept, "GET", home, ""));
    EXPECT_EQ(answer, Steady(Ask(own.port(), "GET", home, "")));
    EXPECT_EQ(answer, rendered);
    endings[i]();
    EXPECT_EQ(Steady(Ask(kept, "GET", home, "")), rendered);
  }
}

}  // namespace
}  // namespace orv::dashboard::portal::api
