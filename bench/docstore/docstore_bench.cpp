// The embedded store against hand-written SQL on the same SQLite file, in the same run:
// inserting analytics-shaped request records, an indexed find, and a $match/$group pipeline.
// Prints each as a ratio (store time / SQL time).
//
//   orv_bench_docstore [documents]      (default 1000000; ORV_BENCH_DOCS also sets it)
#include <bson/bson.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/docstore/bson.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "platform/docstore/query/keys.hpp"

namespace ds = orv::platform::docstore;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kApis = 50;
constexpr int kKeys = 10000;
// A whole multiple of 86400000, so midnight UTC; Record relies on that when it divides offsets and
// times into days and hours.
constexpr std::int64_t kStartMillis = 1588291200000;  // 2020-05-01
// Thirty days from 1 May stay inside May, which is why Record can write a fixed year and month
// while its day runs from 1 to 30.
constexpr std::int64_t kSpanMillis = 30LL * 24 * 3600 * 1000;

// Builds the record from i and n alone, with no random source, so both insert loops write the same
// field values for the same i. Callers keep i in [0, n); at i = n / 2 the time is 15 days after
// the start and the day is 16.
ds::Document Record(std::int64_t i, std::int64_t n) {
  // Multiplying before dividing keeps the spacing even in integers: with n = 1000000, neighbours
  // lie 2592 ms apart. The product fits 64 bits up to an i of about 3.5 billion.
  std::int64_t t = kStartMillis + kSpanMillis * i / n;
  // The test for 10 comes first, so i = 70, a multiple of both, gives 500; i = 7 gives 404 and i =
  // 1 gives 200.
  int code = (i % 10 == 0) ? 500 : (i % 7 == 0 ? 404 : 200);
  return ds::Document{
      {"timestamp", ds::DateTime{t}},
      {"year", 2020},
      {"month", 5},
      {"day", static_cast<std::int32_t>(1 + (t - kStartMillis) / 86400000)},
      {"hour", static_cast<std::int32_t>((t / 3600000) % 24)},
      {"responsecode", code},
      {"requesttime", static_cast<double>(i % 250)},
      {"latency",
       ds::Document{{"total", std::int64_t{i % 300}}, {"upstream", std::int64_t{i % 200}}}},
      {"apikey", "key-" + std::to_string(i % kKeys)},
      {"alias", "alias-" + std::to_string(i % kKeys)},
      {"path", "/get/" + std::to_string(i % 20)},
      {"apiid", "api-" + std::to_string(i % kApis)},
      {"apiname", "API " + std::to_string(i % kApis)},
      {"orgid", "org-1"},
      {"geo", ds::Document{{"country", ds::Document{{"isocode", i % 3 ? "NO" : "SE"}}}}},
      {"tags", ds::Array{"t1", "key-" + std::to_string(i % kKeys)}}};
}

double Seconds(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps the fastest run, the one least disturbed by other load. The function is called once per
// run, so any counter it adds to must be cleared inside it.
double Best(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(f));
  return best;
}

// Ends the process at the first failed step, so no ratio is printed for a run in which one side
// did less work.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

// bson_get(doc, path): a member's native SQL value, for the hand-written queries.
void BsonGet(sqlite3_context* ctx, int, sqlite3_value** argv) {
  bson_iter_t it, found;
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(argv[0]));
  auto len = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  const char* path = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  // No blob, unreadable BSON and an absent path all give SQL NULL, which avg() and max() skip. The
  // path may be dotted, as in latency.total.
  if (!data || !bson_iter_init_from_data(&it, data, len) ||
      !bson_iter_find_descendant(&it, path, &found)) {
    sqlite3_result_null(ctx);
    return;
  }
  switch (bson_iter_type(&found)) {
    case BSON_TYPE_INT32:
      sqlite3_result_int(ctx, bson_iter_int32(&found));
      break;
    case BSON_TYPE_INT64:
      sqlite3_result_int64(ctx, bson_iter_int64(&found));
      break;
    case BSON_TYPE_DOUBLE:
      sqlite3_result_double(ctx, bson_iter_double(&found));
      break;
    case BSON_TYPE_DATE_TIME:
      sqlite3_result_int64(ctx, bson_iter_date_time(&found));
      break;
    case BSON_TYPE_UTF8: {
      std::uint32_t n = 0;
      const char* s = bson_iter_utf8(&found, &n);
      // The text points into the argument's blob, which SQLite owns only for this call, so SQLite
      // must take a copy. The explicit length also keeps strings with embedded zero bytes whole.
      sqlite3_result_text(ctx, s, static_cast<int>(n), SQLITE_TRANSIENT);
      break;
    }
    default:
      sqlite3_result_null(ctx);
  }
}

// orv_key(doc, path): the index key of one member, as a blob. The hand-written queries compare it
// with bytes from EncodeKey, so the two encodings must agree for a row to match.
void KeyFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string key =
      ds::IndexKeyOfBson(std::string_view(static_cast<const char*>(sqlite3_value_blob(argv[0])),
                                          static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))),
                         reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
  sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// Opens a second connection to the store's own database file. SQL functions belong to a
// connection, so both must be registered here before a statement that names them is prepared.
// SQLite accepts a function in an index expression only if it is marked deterministic.
sqlite3* OpenReference(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open the SQLite file");
  // The store has the same file open; a lock it holds is waited for, up to 30 seconds, before
  // SQLite reports the database as busy.
  sqlite3_busy_timeout(db, 30000);
  sqlite3_create_function(db, "orv_key", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          KeyFunction, nullptr, nullptr);
  sqlite3_create_function(db, "bson_get", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, BsonGet,
                          nullptr, nullptr);
  // With synchronous=FULL in WAL mode each commit syncs the log, so the reference inserts pay for
  // durability once per transaction.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t n = 1000000;
  if (const char* env = std::getenv("ORV_BENCH_DOCS")) n = std::atoll(env);
  if (argc > 1) n = std::atoll(argv[1]);
  auto dir =
      std::filesystem::temp_directory_path() / ("orv_docstore_bench_" + std::to_string(::getpid()));
  // A process id can be reused; leftovers under the same name would make CREATE TABLE fail below
  // and add old documents to the counts.
  std::filesystem::remove_all(dir);

  // The store has to be opened before the reference connection: the directory was just removed,
  // and SQLite creates a missing file but not a missing directory.
  auto client = ds::Connect("embedded:" + dir.string(), {});
  Check(client.has_value(), "open the embedded store");
  auto coll = (*client)->GetDatabase("")->GetCollection("orv_analytics");
  sqlite3* ref = OpenReference((dir / "orv.db").string());
  Exec(ref,
       "CREATE TABLE ref(rowid INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, doc BLOB NOT NULL)");

  // Insert: the store (batches of 1000) against prepared INSERTs of the same BSON bytes.
  constexpr std::int64_t kBatch = 1000;
  double store_insert = Seconds([&] {
    for (std::int64_t from = 0; from < n; from += kBatch) {
      std::vector<ds::Document> batch;
      // The min cuts the last batch short: n = 2500 gives batches of 1000, 1000 and 500. Building
      // the records is inside the timing on both sides.
      for (std::int64_t i = from; i < std::min(n, from + kBatch); ++i)
        batch.push_back(Record(i, n));
      Check(coll->InsertMany(std::move(batch)).has_value(), "insert");
    }
  });
  double sql_insert = Seconds([&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(ref, "INSERT INTO ref(id, doc) VALUES (?, ?)", -1, &st, nullptr);
    for (std::int64_t from = 0; from < n; from += kBatch) {
      // One transaction per batch, with the write lock taken at the start; without it every row
      // would be its own commit and its own sync.
      Exec(ref, "BEGIN IMMEDIATE");
      for (std::int64_t i = from; i < std::min(n, from + kBatch); ++i) {
        ds::Document d = Record(i, n);
        ds::Value id(ds::ObjectId::New());
        std::string key = ds::EncodeKey(id);
        // Record makes no _id, so the reference generates one and puts it first, ahead of the
        // copied fields.
        ds::Document full{{"_id", id}};
        for (auto& f : d) full.Append(f.key, f.value);
        std::string bytes = ds::EncodeBson(full);
        // SQLITE_STATIC makes no copy, so key and bytes must stay alive and unchanged until the
        // step below has run. The next round binds new strings before it steps again.
        sqlite3_bind_blob(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(st, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        Check(sqlite3_step(st) == SQLITE_DONE, "reference insert");
        sqlite3_reset(st);
      }
      Exec(ref, "COMMIT");
    }
    sqlite3_finalize(st);
  });

  // Indexed find: one API key (about n / 10000 documents), store against the same index.
  Check(coll->CreateIndex(ds::IndexSpec{ds::Document{{"apikey", 1}}, "", false}).has_value(),
        "index");
  // For the time range of the pipeline below. Both indexes are made after the inserts, so their
  // cost is in none of the timings.
  Check(coll->CreateIndex(ds::IndexSpec{ds::Document{{"timestamp", 1}}, "", false}).has_value(),
        "index");
  const int kFinds = 200;
  std::int64_t store_found = 0, sql_found = 0;
  double store_find = Best(3, [&] {
    // Best runs this three times; without the reset the count would triple. With the default n
    // each key has 100 documents, so one run finds 200 * 100 = 20000.
    store_found = 0;
    for (int q = 0; q < kFinds; ++q) {
      // The step of 37 spreads the queries over the keys: q = 3 asks for key-111 and q = 199 for
      // key-7363. The product stays below kKeys, so no key is asked for twice.
      auto docs = coll->Find(ds::Document{{"apikey", "key-" + std::to_string(q * 37 % kKeys)}});
      Check(docs.has_value(), "find");
      store_found += static_cast<std::int64_t>(docs->size());
    }
  });
  double sql_find = Best(3, [&] {
    sql_found = 0;
    sqlite3_stmt* st = nullptr;
    // Reads the collection's own table, not ref, so both sides search the same rows. SQLite can
    // use an index on an expression only when the query spells the same expression.
    sqlite3_prepare_v2(ref, "SELECT doc FROM \"c.orv_analytics\" WHERE orv_key(doc, 'apikey') = ?",
                       -1, &st, nullptr);
    for (int q = 0; q < kFinds; ++q) {
      std::string key = ds::EncodeKey(ds::Value("key-" + std::to_string(q * 37 % kKeys)));
      sqlite3_bind_blob(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      while (sqlite3_step(st) == SQLITE_ROW) {
        // Reading the document, as the store does (decoding it is the store's own cost).
        auto d =
            ds::DecodeBson(std::string_view(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                            static_cast<std::size_t>(sqlite3_column_bytes(st, 0))));
        Check(d.has_value(), "decode");
        ++sql_found;
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  });
  Check(store_found == sql_found, "find results agree");

  // $match on a time range (about half the month) and $group by API.
  std::int64_t from = kStartMillis + kSpanMillis / 4, to = kStartMillis + kSpanMillis * 3 / 4;
  std::vector<ds::Document> pipeline = {
      ds::Document{
          {"$match", ds::Document{{"timestamp", ds::Document{{"$gte", ds::DateTime{from}},
                                                             {"$lte", ds::DateTime{to}}}}}}},
      ds::Document{
          {"$group", ds::Document{{"_id", "$apiid"},
                                  {"Hits", ds::Document{{"$sum", 1}}},
                                  {"RequestAvg", ds::Document{{"$avg", "$requesttime"}}},
                                  {"MaxLatency", ds::Document{{"$max", "$latency.total"}}}}}}};
  std::size_t store_groups = 0, sql_groups = 0;
  double store_pipe = Best(3, [&] {
    auto cursor = coll->Aggregate(pipeline, ds::AggregateOptions{true, 0});
    Check(cursor.has_value(), "aggregate");
    auto rows = (*cursor)->All();
    Check(rows.has_value(), "aggregate rows");
    store_groups = rows->size();
  });
  double sql_pipe = Best(3, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        ref,
        "SELECT bson_get(doc, 'apiid') AS api, count(*), avg(bson_get(doc, 'requesttime')), "
        "max(bson_get(doc, 'latency.total')) FROM \"c.orv_analytics\" "
        "WHERE orv_key(doc, 'timestamp') >= ? AND orv_key(doc, 'timestamp') <= ? GROUP BY api",
        -1, &st, nullptr);
    // SQLite compares blobs byte by byte, so this range equals the $gte and $lte above only as
    // long as encoded dates sort in time order.
    std::string lo = ds::EncodeKey(ds::Value(ds::DateTime{from})),
                hi = ds::EncodeKey(ds::Value(ds::DateTime{to}));
    sqlite3_bind_blob(st, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
    sql_groups = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++sql_groups;
    sqlite3_finalize(st);
  });
  // With the default n both sides must return 50 groups, one for each value of i % kApis.
  Check(store_groups == sql_groups, "pipeline results agree");

  std::printf("documents: %lld\n", static_cast<long long>(n));
  std::printf("%-28s %10s %10s %8s\n", "operation", "store s", "SQL s", "ratio");
  // A ratio above 1 means the store was slower: 3 s against 2 s prints 1.50.
  std::printf("%-28s %10.3f %10.3f %8.2f\n", "insert", store_insert, sql_insert,
              store_insert / sql_insert);
  std::printf("%-28s %10.3f %10.3f %8.2f   (%d queries, %lld documents)\n", "indexed find",
              store_find, sql_find, store_find / sql_find, kFinds,
              static_cast<long long>(store_found));
  std::printf("%-28s %10.3f %10.3f %8.2f   (%zu groups)\n", "$match/$group pipeline", store_pipe,
              sql_pipe, store_pipe / sql_pipe, store_groups);
  // The reference connection and the client are released before their directory is deleted.
  sqlite3_close(ref);
  client->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
