// Seeds the embedded store with raw request records (30 days, 100 APIs, 1,000 keys), then
//   1. times a day-by-day usage answer computed from them (the raw-record pipeline, cache
//      off) against the same $match/$group run directly through the store interface, each
//      the median of a few runs, and prints both and their ratio, in wall time and in the
//      thread's CPU time (steadier on a shared machine);
//   2. serves the dashboard's routes with the analytics handlers, for wrk to compare the
//      cached usage answer with /hello and with the bare management-API chain (GET
//      /api/language answering "{}") (run.sh). /hello is served by a worker like the other
//      routes, and as GET /hello?inline on the I/O thread, as the dashboard serves it. It
//      prints the user's access key first.
//
//   orv_bench_analytics <store dir> <records> <listen port> <redis port>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/global.hpp"
#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/access/session_read_ahead.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/analytics/api/handlers.hpp"
#include "dashboard/analytics/pipelines.hpp"
#include "dashboard/analytics/slice.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/http/server/server.hpp"

namespace analytics = orv::dashboard::analytics;
namespace docstore = orv::platform::docstore;
namespace web = orv::dashboard::web;
namespace http = orv::platform::http;
using docstore::Document;

namespace {

constexpr std::int64_t kStart = 1583020800;  // 2020-03-01T00:00:00Z
constexpr int kDays = 30;

docstore::ObjectId IdAt(std::int64_t seconds, std::uint32_t n) {
  std::array<std::uint8_t, 12> b{};
  auto s = static_cast<std::uint32_t>(seconds);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(s >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return docstore::ObjectId::FromBytes(b);
}

void Seed(docstore::Collection& coll, int records) {
  std::mt19937 rng(7);
  const int codes[] = {200, 200, 200, 201, 302, 404, 500};
  std::vector<Document> batch;
  for (int i = 0; i < records; ++i) {
    std::int64_t t = kStart + (static_cast<std::int64_t>(i) * kDays * 86400) / records;
    std::int64_t day = (t - kStart) / 86400;
    batch.push_back(Document{{"_id", IdAt(t, static_cast<std::uint32_t>(i))},
                             {"year", 2020},
                             {"month", 3},
                             {"day", static_cast<std::int32_t>(day + 1)},
                             {"hour", static_cast<std::int32_t>((t / 3600) % 24)},
                             {"responsecode", codes[rng() % 7]},
                             {"timestamp", docstore::DateTime{t * 1000}},
                             {"requesttime", static_cast<double>(rng() % 100)},
                             {"latency", Document{{"total", std::int64_t(rng() % 50)},
                                                  {"upstream", std::int64_t(rng() % 40)}}},
                             {"apikey", "key" + std::to_string(rng() % 1000)},
                             {"apiid", "api" + std::to_string(rng() % 100)},
                             {"orgid", "org1"},
                             {"path", "/get"}});
    if (batch.size() == 10000) {
      if (!coll.InsertMany(std::move(batch))) std::exit(1);
      batch.clear();
    }
  }
  if (!batch.empty() && !coll.InsertMany(std::move(batch))) std::exit(1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double Seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The calling thread's CPU time in seconds: steadier than wall time on a shared machine.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall and CPU seconds of one call.
template <class F>
std::pair<double, double> Timed(F&& f) {
  double cpu0 = ThreadCpuSeconds();
  double wall = Seconds(std::forward<F>(f));
  return {wall, ThreadCpuSeconds() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <store dir> <records> <listen port> <redis port>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int records = std::atoi(argv[2]);
  const int port = std::atoi(argv[3]);
  const int redis_port = std::atoi(argv[4]);
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.RedisHost = "127.0.0.1";
    c.RedisPort = redis_port;
    c.MongoURL = "embedded:" + dir;
    c.PageSize = 10;
  });
  if (!orv::dashboard::services::Store().ConnectWithDefaultDatabase()) return 1;
  auto db = orv::dashboard::services::Store().DB();
  auto coll = db->GetCollection("orv_analytics");
  auto seeding = Seconds([&] { Seed(*coll, records); });
  std::fprintf(stderr, "seeded %d records in %.1f s\n", records, seeding);

  analytics::Query q;
  q.Start = {1, 3, 2020, 0};
  q.End = {30, 3, 2020, 0};
  q.Resolution = "day";
  q.Match.OrgID = "org1";
  analytics::SliceSource uncached{db, orv::config::Global(), nullptr};
  // The answer's own $match and $group, run directly over the stored fields (no sorts, no
  // projection, no decoding, no cache).
  Document group{{"_id", Document{{"Year", "$year"}, {"Month", "$month"}, {"Day", "$day"}}},
                 {"Hits", Document{{"$sum", 1}}},
                 {"RequestAvg", Document{{"$avg", "$requesttime"}}}};
  analytics::AppendSuccessAndErrorColumns(group, "$responsecode");
  group.Append("LastTimeStamp", Document{{"$first", "$timestamp"}});
  group.Append("MaxUpstreamLatency", Document{{"$max", "$latency.upstream"}});
  group.Append("MinUpstreamLatency", Document{{"$min", "$latency.upstream"}});
  group.Append("MaxLatency", Document{{"$max", "$latency.total"}});
  group.Append("MinLatency", Document{{"$min", "$latency.total"}});
  group.Append("Latency", Document{{"$avg", "$latency.total"}});
  group.Append("UpstreamLatency", Document{{"$avg", "$latency.upstream"}});
  const std::vector<Document> direct = {analytics::RawPipeline(q).front(),  // the same $match
                                        Document{{"$group", std::move(group)}}};
  std::vector<double> store_times, answer_times, store_cpu, answer_cpu;
  std::size_t rows = 0;
  for (int round = 0; round < 3; ++round) {
    auto [store_wall, store_used] = Timed([&] {
      auto cursor = coll->Aggregate(direct, {.allow_disk_use = true});
      rows = cursor ? (*cursor)->All()->size() : 0;
    });
    auto [answer_wall, answer_used] = Timed([&] {
      analytics::AggregateAnalyticsData set;
      (void)analytics::GetSliceDataFromRawLogs(uncached, q, set);
      if (set.Data.size() != rows) std::fprintf(stderr, "row counts differ\n");
    });
    store_times.push_back(store_wall);
    store_cpu.push_back(store_used);
    answer_times.push_back(answer_wall);
    answer_cpu.push_back(answer_used);
  }
  double store = Median(store_times), answer = Median(answer_times);
  double store_used = Median(store_cpu), answer_used = Median(answer_cpu);
  std::printf(
      "store %.3f s (CPU %.3f s)\nanswer %.3f s (CPU %.3f s)\nratio %.2f (CPU %.2f)\n"
      "rows %zu\n",
      store, store_used, answer, answer_used, answer / store, answer_used / store_used, rows);

  orv::dashboard::services::RedisConn.Connect();
  orv::dashboard::access::CompileMatchGroups();
  orv::dashboard::access::InitAuditLog();
  auto registry = std::make_shared<web::Registry>();
  orv::dashboard::access::RegisterAccessControl(*registry);
  analytics::api::RegisterHandlers(*registry);
  // The chain alone, for reference: a management-API route whose answer is "{}".
  registry->AddHandler<web::APIContext>("LanguageLoader",
                                        [](web::APIContext& ctx) { ctx.Response().Write("{}"); });
  registry->MarkNeverBlocks("LanguageLoader");
  web::RouteEnvironment env;
  env.registry = registry;
  env.tables = orv::dashboard::route_tables::DashboardRouteTables();
  web::SetRouteEnvironment(std::move(env));
  web::GenerateRoutes();

  orv::dashboard::users::User user;
  user.Id = orv::record::ObjectId::New();
  user.EmailAddress = "bench@example.com";
  user.OrgID = "org1";
  user.Active = true;
  user.AccessKey = "0123456789abcdef0123456789abcdef";
  user.Rights = {{"analytics", "read"}};
  auto key = orv::dashboard::access::UserSessions.CreateAPISession(user);
  if (!key) return 1;
  // GET /hello?inline is answered on the I/O thread, as the dashboard answers its /hello;
  // every other request goes to a worker, /hello among them.
  http::ServerOptions options;
  options.serve_inline = [](const http::Request& request) {
    return request.path == "/hello" && request.raw_query == "inline";
  };
  // The session read as the dashboard's listener makes it.
  options.prepare = orv::dashboard::access::SessionReadsAhead();
  auto server = http::Server::Listen("127.0.0.1", port, std::move(options), std::nullopt);
  if (!server) return 1;
  std::printf("key %s\n", key->c_str());
  std::fflush(stdout);
  return (*server)->Serve(web::ServedRoutes()) ? 0 : 1;
}
