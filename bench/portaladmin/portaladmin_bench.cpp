// Pages of the portal admin API, called in-process on the embedded store, against the same
// page's reads made directly through the store interface in the same run:
//   - a developer list page (GET /api/portal/developers?p=...) over 10,000 developers;
//   - a policy search page (GET /api/portal/policies/search?p=...) over 1,000 policies.
// Prints the time per page of each and the ratio handler / store (aim: at most 2).
//
//   orv_bench_portaladmin [rounds]        (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/global.hpp"
#include "dashboard/keys/policy.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/store_access.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/user_session.hpp"
#include "platform/docstore/record_codec.hpp"

namespace fs = std::filesystem;
namespace portal = orv::dashboard::portal;
namespace web = orv::dashboard::web;
namespace ds = orv::platform::docstore;
using Clock = std::chrono::steady_clock;

namespace {

// At 10 per page this makes 1000 pages, and kPolicies makes 100. The labels and page numbers in
// main assume these sizes.
constexpr int kDevelopers = 10'000;
constexpr int kPolicies = 1'000;
// Shared by every stored record and by the admin session, so the organisation filter matches the
// whole collection.
constexpr const char* kOrg = "5e9d9544a1dcd60001d0ed50";

// Stored in batches: one write per document would spend the run waiting for the disk.
template <class T>
void InsertAll(std::string_view collection, std::vector<T>& records) {
  std::vector<ds::Document> docs;
  docs.reserve(records.size());
  for (auto& r : records) {
    // Each record gets its id before conversion, so the document carries it. The caller's records
    // are changed in place.
    r.SetId(orv::record::ObjectId::New());
    docs.push_back(ds::ToDocument(r));
  }
  auto coll = orv::dashboard::services::OpenCollection(collection);
  // Any failure ends the process, since timings over a partly filled collection would mean
  // nothing.
  if (!coll || !(*coll)->InsertMany(docs)) std::abort();
}

// Must run after the store is connected. Policies and developers each go in with a single
// InsertMany call.
void Fill() {
  std::vector<orv::dashboard::keys::Policy> policies(kPolicies);
  for (int i = 0; i < kPolicies; ++i) {
    auto& p = policies[i];
    p.Name = "policy " + std::to_string(i);
    p.OrgID = kOrg;
    p.Active = true;
    // One second apart, so no two policies tie when sorted by date_created.
    p.DateCreated = orv::record::Time::FromUnix(1'600'000'000 + i);
    p.AccessRights["api-" + std::to_string(i % 20)].APIID = "api-" + std::to_string(i % 20);
  }
  InsertAll(portal::kPoliciesCollection, policies);
  std::vector<portal::PortalDeveloper> developers(kDevelopers);
  for (int i = 0; i < kDevelopers; ++i) {
    auto& d = developers[i];
    // Replaces the whole element, so it has to come before the fields are set.
    d = portal::PortalDeveloper::New();
    d.Email = "developer" + std::to_string(i) + "@example.com";
    d.OrgId = kOrg;
    d.Password = "$2a$10$abcdefghijklmnopqrstuv0123456789012345678901234567890";
    const std::string key = "key-" + std::to_string(i);
    // Keys maps a key to its policies and Subscriptions maps the policy back to the key. Developer
    // 123 has key-123 and policy-23.
    d.Keys[key] = {"policy-" + std::to_string(i % 50)};
    d.Subscriptions["policy-" + std::to_string(i % 50)] = key;
    d.Fields = {{"Name", "Developer " + std::to_string(i)}, {"Company", "Example"}};
  }
  InsertAll(portal::kDevelopersCollection, developers);
}

// One handler call as the router makes it; the answer's length (so that nothing is skipped).
std::size_t Serve(void (*handler)(web::APIContext&), const std::string& target,
                  const std::shared_ptr<const web::UserSession>& session) {
  orv::platform::http::Request request;
  orv::platform::http::Response response;
  request.method = "GET";
  request.target = target;
  const auto q = target.find('?');
  // Splits the target at the first question mark: "/api/portal/developers?p=500" gives that path
  // and the query "p=500". Without one, npos makes the whole target the path.
  request.path = target.substr(0, q);
  if (q != std::string::npos) request.raw_query = target.substr(q + 1);
  orv::platform::router::Exchange exchange{request, response};
  // The session is placed in the exchange directly, before the handler runs, so no login is part
  // of the timing.
  exchange.Get<web::RequestState>().Session = session;
  web::APIContext ctx(exchange);
  handler(ctx);
  // An error answer could be much quicker than a real page and spoil the ratio, so anything but
  // 200 stops the run. At most 200 bytes of the body are printed.
  if (response.Status() != 200) {
    std::fprintf(stderr, "%s answered %d: %.200s\n", target.c_str(), response.Status(),
                 std::string(response.Body()).c_str());
    std::exit(1);
  }
  return response.Body().size();
}

// The reads of one page straight through the store: the matching documents, as stored.
std::size_t StoreReads(std::string_view collection, const ds::Document& filter,
                       const ds::FindOptions& options) {
  // Opened on every call, so the baseline includes the cost of opening the collection.
  auto coll = orv::dashboard::services::OpenCollection(collection);
  if (!coll) std::abort();
  auto docs = (*coll)->Find(filter, options);
  if (!docs) std::abort();
  return docs->size();
}

std::size_t StoreCount(std::string_view collection, const ds::Document& filter) {
  auto coll = orv::dashboard::services::OpenCollection(collection);
  if (!coll) std::abort();
  auto n = (*coll)->Count(filter);
  if (!n) std::abort();
  return static_cast<std::size_t>(*n);
}

// Mean time of one call in microseconds. rounds must be above zero, as it is the divisor.
double MicrosPer(int rounds, const std::function<std::size_t()>& call) {
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += call();
  const auto us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  // Testing the sum gives the results a use, so the calls cannot be removed as dead work.
  if (sink == 0) std::fputs("", stderr);
  return us / rounds;
}

void Report(const char* what, int rounds, const std::function<std::size_t()>& handler,
            const std::function<std::size_t()>& store) {
  handler();  // warm-up
  store();
  double h = 0, s = 0;
  // Turns taken, so that a change in machine load hits both.
  for (int part = 0; part < 4; ++part) {
    // Integer division: 200 rounds become four parts of 50, while 10 become four of 2. At least 4
    // rounds are needed for a part to hold a call.
    h += MicrosPer(rounds / 4, handler);
    s += MicrosPer(rounds / 4, store);
  }
  // h and s are sums of four part means, so each is divided by 4 for printing; in the ratio that
  // factor cancels out.
  std::printf("%-34s %12.0f %12.0f %8.2f\n", what, h / 4, s / 4, h / s);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // The process id keeps runs at the same time out of each other's store.
  const fs::path dir =
      fs::temp_directory_path() / ("orv-bench-portaladmin-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.MongoURL = "embedded:" + (dir / "store").string();
    // Must equal the 10 used for skip and limit in the developer baseline, or the two sides would
    // read different pages.
    c.PageSize = 10;
  });
  if (auto st = orv::dashboard::services::Store().ConnectWithDefaultDatabase(); !st) {
    std::fprintf(stderr, "store: %s\n", st.error().message.c_str());
    return 1;
  }
  Fill();

  // Belongs to kOrg and carries the admin right; the same session serves every handler call.
  auto session = std::make_shared<web::UserSession>();
  session->UserData.OrgID = kOrg;
  session->UserData.EmailAddress = "admin@example.com";
  session->UserData.Rights = {{"IsAdmin", "admin"}};

  std::printf("%-34s %12s %12s %8s\n", "page", "handler µs", "store µs", "ratio");
  const int page = 500;
  // For page 500 the store side skips 499 * 10 = 4990 documents and reads 10, then counts all
  // 10,000 matches.
  Report(
      "developer list, page 500 of 1000", rounds,
      [&] {
        return Serve(orv::dashboard::portal::api::GetPortalDevelopers,
                     "/api/portal/developers?p=" + std::to_string(page), session);
      },
      [&] {
        // The page's documents and the count that gives the page count.
        return StoreReads(portal::kDevelopersCollection, ds::Document{{"org_id", kOrg}},
                          {.skip = (page - 1) * 10, .limit = 10}) +
               StoreCount(portal::kDevelopersCollection, ds::Document{{"org_id", kOrg}});
      });
  Report(
      "policy search, page 50 of 100", rounds,
      [&] {
        return Serve(orv::dashboard::portal::api::PortalPolicySearch,
                     "/api/portal/policies/search?p=50&q=policy", session);
      },
      [&] {
        // No skip or limit is given, so this side reads all 1,000 policies, newest first. Every
        // name contains "policy", so the pattern excludes none.
        return StoreReads(
            portal::kPoliciesCollection,
            ds::Document{{"org_id", kOrg},
                         {"name", ds::Document{{"$regex", "policy"}, {"$options", "i"}}}},
            {.sort = ds::Document{{"date_created", -1}}});
      });
  // The store is let go before its directory is deleted.
  orv::dashboard::services::Store().SetDB(nullptr);
  fs::remove_all(dir);
  return 0;
}
