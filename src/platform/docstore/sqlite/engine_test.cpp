// What only the embedded engine promises: durable writes, several writers at once, keys that
// order as values do, and a clear refusal of what it does not implement.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/docstore/bson.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "platform/docstore/json.hpp"
#include "platform/docstore/query/keys.hpp"
#include "platform/docstore/sqlite/engine.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::platform::docstore {
namespace {

namespace fs = std::filesystem;

Document D(std::string_view json) { return DocumentFromJson(json).value(); }

class Embedded : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = "embedded:" + (dir_ / "store").string();
  }

  std::shared_ptr<Collection> Open(const std::string& coll) {
    auto client = Connect(url_, {});
    EXPECT_TRUE(client.has_value());
    clients_.push_back(*client);
    return (*client)->GetDatabase("")->GetCollection(coll);
  }

  // The sqlite3 command on the store's file: another process, with its own connection and
  // locks.
  void InAnotherProcess(const std::string& sql) {
    const std::string command =
        "sqlite3 '" + (dir_ / "store" / "orv.db").string() + "' '" + sql + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  test_support::TempDir temp_;  // first: goes last
  const fs::path dir_{temp_.path()};
  std::string url_;
  std::vector<std::shared_ptr<Client>> clients_;
};

TEST_F(Embedded, AcknowledgedWritesSurviveAProcessThatDiesAtOnce) {
  pid_t pid = fork();
  if (pid == 0) {
    auto client = Connect(url_, {});
    if (!client) _exit(2);
    auto c = (*client)->GetDatabase("")->GetCollection("orders");
    if (!c->InsertOne(D(R"({"_id": 1, "state": "paid"})"))) _exit(3);
    if (!c->UpdateOne(D(R"({"_id": 1})"), D(R"({"$set": {"state": "shipped"}})"))) _exit(4);
    _exit(0);  // no destructors, no close: as if the process was killed
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto c = Open("orders");
  EXPECT_EQ(c->FindOne(D(R"({"_id": 1})")).value(), D(R"({"_id": 1, "state": "shipped"})"));
  EXPECT_TRUE(fs::exists(dir_ / "store" / "orv.db"));
}

TEST_F(Embedded, AFailedInsertOfABatchLeavesNothingOfItselfAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    bool text_index;
    const char* batch;  // the second document fails on the unique index or on _id
  };
  const Case cases[] = {
      {"unique", false, R"([{"_id": 1, "m": "a", "w": "one"}, {"_id": 2, "m": "a", "w": "two"},
                           {"_id": 3, "m": "b", "w": "three"}])"},
      {"id", false, R"([{"_id": 1, "m": "a", "w": "one"}, {"_id": 1, "m": "c", "w": "two"},
                       {"_id": 3, "m": "b", "w": "three"}])"},
      {"unique_text", true, R"([{"_id": 1, "m": "a", "w": "one"}, {"_id": 2, "m": "a", "w": "two"},
                               {"_id": 3, "m": "b", "w": "three"}])"},
      {"id_text", true, R"([{"_id": 1, "m": "a", "w": "one"}, {"_id": 1, "m": "c", "w": "two"},
                           {"_id": 3, "m": "b", "w": "three"}])"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Open(k.name);
    ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"m": 1})"), "", true}));
    if (k.text_index) {
      ASSERT_TRUE(c->CreateIndex(IndexSpec{D(R"({"w": "text"})"), "", false}));
    }
    const Document listed = D(std::string(R"({"a": )") + k.batch + "}");
    std::vector<Document> batch;
    for (const auto& v : listed.Get("a")->AsArray()) batch.push_back(v.AsDocument());
    auto many = c->InsertMany(std::move(batch));
    ASSERT_FALSE(many.has_value());
    EXPECT_TRUE(IsDuplicateKey(many.error())) << many.error().message;
    EXPECT_EQ(c->Find(D("{}")).value(),
              std::vector<Document>{D(R"({"_id": 1, "m": "a", "w": "one"})")});
    if (k.text_index) {
      EXPECT_EQ(c->Count(D(R"({"$text": {"$search": "two three"}})")).value(), 0);
      EXPECT_EQ(c->Count(D(R"({"$text": {"$search": "one"}})")).value(), 1);
    }
    // The store goes on writing after the refusal.
    ASSERT_TRUE(c->InsertOne(D(R"({"_id": 4, "m": "d", "w": "four"})")));
    EXPECT_EQ(c->Count(D("{}")).value(), 2);
  }
}

// Whether `coll` lists an index named `name`.
bool Lists(Collection& coll, const std::string& name) {
  auto listed = coll.ListIndexes();
  EXPECT_TRUE(listed.has_value()) << listed.error().message;
  if (!listed) return false;
  return std::ranges::count(*listed, name, &IndexSpec::name) == 1;
}

TEST_F(Embedded, IndexesMadeTogetherAreThereAfterAFreshOpenAndAfterAReopen) {
  const std::vector<CollectionIndex> wanted = {
      {"orders", {.keys = D(R"({"state": 1})")}},
      {"orders", {.keys = D(R"({"org": 1, "at": -1})")}},
      {"users", {.keys = D(R"({"email": 1})"), .unique = true}},
      {"notes", {.keys = D(R"({"body": "text"})")}},
  };
  {
    auto client = Connect(url_, {});
    ASSERT_TRUE(client.has_value());
    auto db = (*client)->GetDatabase("");
    ASSERT_TRUE(db->CreateIndexes(wanted));
    for (const auto& w : wanted) {
      EXPECT_TRUE(Lists(*db->GetCollection(w.collection), DefaultIndexName(w.spec.keys)))
          << w.collection << " " << DefaultIndexName(w.spec.keys);
    }
  }
  // Opened again, as by the next start: asking again keeps each index once.
  auto db = (*Connect(url_, {}))->GetDatabase("");
  ASSERT_TRUE(db->CreateIndexes(wanted));
  for (const auto& w : wanted) {
    EXPECT_TRUE(Lists(*db->GetCollection(w.collection), DefaultIndexName(w.spec.keys)))
        << w.collection << " " << DefaultIndexName(w.spec.keys);
  }
  auto users = db->GetCollection("users");
  ASSERT_TRUE(users->InsertOne(D(R"({"email": "a@example.com"})")));
  auto twice = users->InsertOne(D(R"({"email": "a@example.com"})"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(IsDuplicateKey(twice.error())) << twice.error().message;
  auto notes = db->GetCollection("notes");
  ASSERT_TRUE(notes->InsertOne(D(R"({"body": "quarterly figures"})")));
  EXPECT_EQ(notes->Count(D(R"({"$text": {"$search": "figures"}})")).value(), 1);
}

// Asking again for indexes that are there, as each start and each route build of the identity
// broker does, reads and writes nothing: it answers while another connection holds the write
// lock (a write transaction would wait for it). What is missing or conflicts still goes the
// writing way.
TEST_F(Embedded, IndexesAlreadyThereAreAnsweredWithoutTheWriteLock) {
  std::vector<CollectionIndex> wanted = {
      {"orders", {.keys = D(R"({"state": 1})")}},
      {"users", {.keys = D(R"({"email": 1})"), .unique = true}},
      {"notes", {.keys = D(R"({"body": "text"})")}},
  };
  auto db = (*Connect(url_, {}))->GetDatabase("");
  ASSERT_TRUE(db->CreateIndexes(wanted));

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "store" / "orv.db").c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto again = db->CreateIndexes(wanted);
  EXPECT_TRUE(again) << again.error().message;
  for (const auto& w : wanted) {
    auto one = db->GetCollection(w.collection)->CreateIndex(w.spec);
    EXPECT_TRUE(one) << w.collection << ": " << one.error().message;
  }
  EXPECT_TRUE(
      db->GetCollection("orders")->CreateIndex({.keys = D(R"({"_id": 1})"), .name = "_id_"}));
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  auto conflicting = db->GetCollection("users")->CreateIndex({.keys = D(R"({"email": 1})")});
  ASSERT_FALSE(conflicting.has_value());
  EXPECT_NE(conflicting.error().message.find("already exists with different options"),
            std::string::npos)
      << conflicting.error().message;
  wanted.push_back({"orders", {.keys = D(R"({"at": -1})")}});
  ASSERT_TRUE(db->CreateIndexes(wanted));
  EXPECT_TRUE(Lists(*db->GetCollection("orders"), "at_-1"));
}

// The indexes' commit alone skips the waits for the disk: the connection that made them
// commits the next write durably again, and copies its log into the file again.
TEST_F(Embedded, AfterMakingIndexesTheConnectionWaitsForTheDiskAgain) {
  auto client = Connect(url_, {});
  ASSERT_TRUE(client.has_value());
  auto db = (*client)->GetDatabase("");
  auto* embedded = dynamic_cast<sqlite::EmbeddedDatabase*>(db.get());
  ASSERT_NE(embedded, nullptr);
  ASSERT_TRUE(db->CreateIndexes({{"orders", {.keys = D(R"({"state": 1})")}}}));
  auto conn = embedded->pool().AcquireIdle();  // the one that made them, back in the pool
  ASSERT_TRUE(conn.has_value());
  for (const auto& [pragma, expected] :
       {std::pair{"PRAGMA synchronous", 2 /* FULL */}, {"PRAGMA wal_autocheckpoint", 1000}}) {
    auto read = (*conn)->Prepare(pragma);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE((*read)->Step().value_or(false));
    EXPECT_EQ((*read)->ColumnInt(0), expected) << pragma;
  }
}

TEST_F(Embedded, AnIndexThatFailsAmongOthersIsUndoneAloneAndItsFailureAnswered) {
  Value deep(std::int32_t{1});
  for (int i = 0; i < 300; ++i) deep = Value(Document{{"a", std::move(deep)}});
  struct Case {
    const char* name;
    std::function<void(Database&)> before;
    CollectionIndex failing;
    std::string message;
  };
  const Case cases[] = {
      {"unique over duplicates",
       [](Database& db) {
         auto c = db.GetCollection("dups");
         ASSERT_TRUE(c->InsertOne(D(R"({"k": 1})")));
         ASSERT_TRUE(c->InsertOne(D(R"({"k": 1})")));
       },
       {"dups", {.keys = D(R"({"k": 1})"), .unique = true}},
       "E11000 duplicate key error collection: orv.dups index: k_1 dup key: { }"},
      // Fails after its table, its text table and its entry were written.
      {"text over an unreadable document",
       [&](Database& db) {
         ASSERT_TRUE(db.GetCollection("deep")->InsertOne(Document{{"a", deep}}));
       },
       {"deep", {.keys = D(R"({"a": "text"})")}},
       "document nested deeper than 256 levels"},
      {"name taken with other options",
       [](Database& db) {
         ASSERT_TRUE(db.GetCollection("taken")->CreateIndex({.keys = D(R"({"k": 1})")}));
       },
       {"taken", {.keys = D(R"({"k": 1})"), .unique = true}},
       "Index with name: k_1 already exists with different options"},
      {"key pattern", [](Database&) {}, {"pattern", {.keys = D(R"({"k": 0})")}},
       R"(Values in the index key pattern can only be 1, -1 or "text": {"k": 0})"},
      {"collection name", [](Database&) {}, {"system.x", {.keys = D(R"({"k": 1})")}},
       "Invalid collection name: 'system.x'"},
  };
  // A store of its own for each case.
  auto store = [&](const Case& k) { return url_ + "-" + std::to_string(&k - cases); };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto db = (*Connect(store(k), {}))->GetDatabase("");
    k.before(*db);
    const std::string failing_name = DefaultIndexName(k.failing.spec.keys);
    // A collection whose name is refused cannot be listed either.
    const bool listable = k.failing.collection != "system.x";
    const bool listed_before =
        listable && Lists(*db->GetCollection(k.failing.collection), failing_name);
    auto made = db->CreateIndexes({{"first", {.keys = D(R"({"a": 1})")}},
                                   k.failing,
                                   {"last", {.keys = D(R"({"b": "text"})")}}});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, k.message);
    EXPECT_TRUE(Lists(*db->GetCollection("first"), "a_1"));
    EXPECT_TRUE(Lists(*db->GetCollection("last"), "b_text"));
    if (listable) {
      EXPECT_EQ(Lists(*db->GetCollection(k.failing.collection), failing_name), listed_before);
    }
  }
  // The text index that failed left no table behind: it can be made once the document goes.
  auto deep_notes = (*Connect(store(cases[1]), {}))->GetDatabase("")->GetCollection("deep");
  ASSERT_EQ(deep_notes->DeleteMany(D("{}")).value(), 1);
  EXPECT_TRUE(deep_notes->CreateIndex({.keys = D(R"({"a": "text"})")}));
}

TEST_F(Embedded, AProcessThatDiesWhileMakingIndexesTogetherLeavesNoneOfThem) {
  std::vector<CollectionIndex> wanted;
  for (int i = 0; i < 40; ++i) {
    wanted.push_back({fmt::format("c{}", i), {.keys = D(R"({"k": 1})")}});
  }
  pid_t pid = fork();
  if (pid == 0) {
    auto client = Connect(url_, {});
    if (!client) _exit(2);
    auto db = (*client)->GetDatabase("");
    // The files may grow by a few pages past their largest, room for the first indexes had
    // they been committed one by one; writing past it ends the process with SIGXFSZ.
    std::uintmax_t largest = 0;
    for (const auto& f : fs::directory_iterator(dir_ / "store")) {
      largest = std::max(largest, f.file_size());
    }
    const rlim_t room = 8 * (4096 + 24);
    const rlimit no_core{0, 0};
    const rlimit size{largest + room, largest + room};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(3);
    (void)db->CreateIndexes(wanted);
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
  auto db = (*Connect(url_, {}))->GetDatabase("");
  for (const auto& w : wanted) EXPECT_FALSE(Lists(*db->GetCollection(w.collection), "k_1"));
  // The store opens sound and makes them all.
  ASSERT_TRUE(db->CreateIndexes(wanted));
  for (const auto& w : wanted) EXPECT_TRUE(Lists(*db->GetCollection(w.collection), "k_1"));
}

TEST_F(Embedded, AFreshStoreIsOneFileInWalModeWithNothingLeftAside) {
  // What a creation cut short leaves aside is not opened, and does not stop the next one.
  fs::create_directories(dir_ / "store");
  { std::ofstream(dir_ / "store" / "orv.db.new.1.0") << "cut short"; }
  auto c = Open("orders");
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1})")));
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(dir_ / "store")) {
    names.push_back(f.path().filename().string());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"orv.db", "orv.db-shm", "orv.db-wal",
                                             "orv.db.new.1.0"}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ / "store" / "orv.db").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  std::string mode;
  sqlite3_exec(
      db, "PRAGMA journal_mode",
      [](void* into, int, char** values, char**) {
        *static_cast<std::string*>(into) = values[0];
        return 0;
      },
      &mode, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(mode, "wal");
}

// A process id that no process has now: a child's, once it has ended and been reaped.
pid_t EndedProcessId() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(Embedded, OpeningRemovesWhatEndedProcessesLeftAsideAndKeepsThoseOfARunningOne) {
  // A running process: a child that waits until its pipe is closed.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t running = fork();
  if (running == 0) {
    close(pipe_ends[1]);
    char byte;
    (void)!read(pipe_ends[0], &byte, 1);
    _exit(0);
  }
  close(pipe_ends[0]);
  const std::string ended = std::to_string(EndedProcessId());
  const std::string live = std::to_string(running);
  const std::vector<std::string> removed = {"orv.db.new." + ended + ".0",
                                            "orv.db.new." + ended + ".0-wal",
                                            "orv.db.new." + ended + ".0-shm",
                                            "orv.db.new." + ended + ".3-journal"};
  const std::vector<std::string> kept = {"orv.db.new." + live + ".0",
                                         "orv.db.new." + live + ".0-wal",
                                         "other.db.new." + ended + ".0",  // another database's
                                         "orv.db.new." + ended + ".0.bak",
                                         "orv.db.new." + ended,
                                         "orv.db.new.x" + ended + ".0"};
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "on an existing store" : "on a fresh store");
    fs::remove_all(dir_ / "store");
    fs::create_directories(dir_ / "store");
    if (existing) {
      ASSERT_TRUE(Open("orders")->InsertOne(D(R"({"_id": 1})")));
      clients_.clear();
    }
    for (const auto& name : removed) std::ofstream(dir_ / "store" / name) << "cut short";
    for (const auto& name : kept) std::ofstream(dir_ / "store" / name) << "cut short";

    ASSERT_TRUE(Open("orders")->InsertOne(D(R"({"_id": 2})")));
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir_ / "store" / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / "store" / name)) << name;
    clients_.clear();
  }
  close(pipe_ends[1]);
  waitpid(running, nullptr, 0);
}

TEST_F(Embedded, OpenersOfAFreshStoreAtOnceAllWriteToOneStore) {
  constexpr int kOpeners = 8;
  std::atomic<int> ready{0};
  std::vector<std::thread> openers;
  std::atomic<int> inserted{0};
  for (int i = 0; i < kOpeners; ++i) {
    openers.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kOpeners) std::this_thread::yield();
      auto client = Connect(url_, {});
      if (!client) return;
      auto c = (*client)->GetDatabase("")->GetCollection("openers");
      if (c->InsertOne(Document{{"_id", i}})) inserted.fetch_add(1);
    });
  }
  for (auto& t : openers) t.join();
  ASSERT_EQ(inserted.load(), kOpeners);
  EXPECT_EQ(Open("openers")->Count(D("{}")).value(), kOpeners);
}

TEST_F(Embedded, ConcurrentWritersLoseNoUpdate) {
  auto c = Open("counters");
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": "hits", "n": 0})")));
  constexpr int kThreads = 6, kEach = 60;
  // Each thread has a client of its own, as another process would have; opened here, since
  // the fixture's list of clients is not shared between threads.
  std::vector<std::shared_ptr<Collection>> own;
  for (int t = 0; t < kThreads; ++t) own.push_back(Open("counters"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, mine = own[static_cast<std::size_t>(t)]] {
      for (int i = 0; i < kEach; ++i) {
        if (!c->UpdateOne(D(R"({"_id": "hits"})"), D(R"({"$inc": {"n": 1}})"))) ++failures;
        if (!mine->InsertOne(Document{{"t", t}, {"i", i}})) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(c->FindOne(D(R"({"_id": "hits"})"))->Get("n")->AsInteger(), kThreads * kEach);
  EXPECT_EQ(c->Count(D(R"({"t": {"$exists": true}})")).value(), kThreads * kEach);
}

// A read that must not wait reads what VisitBson reads, and gives up rather than open a
// connection when none is idle (here: the one the store has is in use by an outer read).
TEST_F(Embedded, ReadWithoutWaitingGivesUpRatherThanOpenAConnection) {
  auto c = Open("apis");
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1, "org": "a", "name": "one"})")));
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 2, "org": "b", "name": "two"})")));
  auto visit_into = [](std::vector<std::string>& out) {
    return [&out](std::string_view bytes) {
      out.emplace_back(bytes);
      return true;
    };
  };
  const Document filter = D(R"({"org": "b"})");
  std::vector<std::string> waited, unwaited;
  ASSERT_TRUE(c->VisitBson(filter, {}, visit_into(waited)));
  ASSERT_TRUE(c->VisitBsonWithoutWaiting(filter, {}, visit_into(unwaited)));
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(unwaited, waited);

  std::optional<Status> inner;
  std::vector<std::string> none;
  ASSERT_TRUE(c->VisitBson(filter, {}, [&](std::string_view) {
    inner = c->VisitBsonWithoutWaiting(filter, {}, visit_into(none));
    return true;
  }));
  ASSERT_TRUE(inner.has_value());
  ASSERT_FALSE(*inner);
  EXPECT_TRUE(inner->error().Is(ErrorKind::kUnavailable));
  EXPECT_EQ(inner->error().message, "the read would wait");
  EXPECT_TRUE(none.empty());

  // What needs every document before the first (a sort made here) is not read without waiting.
  auto sorted = c->VisitBsonWithoutWaiting(D("{}"), {.sort = D(R"({"name": 1})")},
                                           visit_into(none));
  ASSERT_FALSE(sorted);
  EXPECT_EQ(sorted.error().message, "the read would wait");
  EXPECT_TRUE(none.empty());
}

// A read by id hands out what the read of {"_id": id} does (ids of equal value but another
// numeric type included), and gives up as every read without waiting does.
TEST_F(Embedded, ReadByIdReadsWhatTheIdFilterReads) {
  auto c = Open("apis");
  std::vector<std::string> read;
  auto into = [&read](std::string_view bytes) { read.emplace_back(bytes); };
  auto before_any = c->VisitBsonByIdWithoutWaiting(Value(std::int32_t{1}), into);
  ASSERT_TRUE(before_any) << before_any.error().message;  // no table yet: nothing
  EXPECT_FALSE(*before_any);

  const Value oid(ObjectId::New());
  for (const Document& doc :
       {D(R"({"_id": 1, "n": "int"})"), D(R"({"_id": "1", "n": "text"})"),
        D(R"({"_id": {"a": 1}, "n": "document"})"), D(R"({"_id": 2.5, "n": "double"})"),
        Document{{"_id", oid}, {"n", "object id"}}}) {
    ASSERT_TRUE(c->InsertOne(doc));
  }
  struct Case {
    Value id;
    const char* found;  // the "n" of the document read, or null
  };
  const Case cases[] = {
      {Value(std::int32_t{1}), "int"},      {Value(std::int64_t{1}), "int"},
      {Value(1.0), "int"},                  {Value("1"), "text"},
      {Value(2.5), "double"},               {oid, "object id"},
      {Value(D(R"({"a": 1})")), "document"}, {Value(std::int32_t{3}), nullptr},
      {Value(ObjectId::New()), nullptr},    {Value(nullptr), nullptr},
  };
  for (const auto& k : cases) {
    read.clear();
    auto found = c->VisitBsonByIdWithoutWaiting(k.id, into);
    ASSERT_TRUE(found) << found.error().message;
    std::vector<std::string> by_filter;
    ASSERT_TRUE(c->VisitBson(Document{{"_id", k.id}}, {.limit = 1}, [&](std::string_view bytes) {
      by_filter.emplace_back(bytes);
      return true;
    }));
    EXPECT_EQ(read, by_filter) << ToExtendedJson(Document{{"_id", k.id}});
    EXPECT_EQ(*found, k.found != nullptr);
    if (k.found && !read.empty()) {
      EXPECT_EQ(DecodeBson(read[0])->Get("n")->AsString(), k.found);
    }
  }

  std::optional<Result<bool>> inner;
  ASSERT_TRUE(c->VisitBson(D("{}"), {.limit = 1}, [&](std::string_view) {
    read.clear();
    inner = c->VisitBsonByIdWithoutWaiting(oid, into);
    return false;
  }));
  ASSERT_TRUE(inner.has_value());
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error().message, "the read would wait");
  EXPECT_TRUE(read.empty());
}

// Kept finds are answered again only while nothing was written: writes through the same
// client and through another one (another connection to the file) are in the next answer.
TEST_F(Embedded, KeptFindsFollowEveryWrite) {
  auto c = Open("apis");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c->InsertOne(Document{{"_id", i}, {"org", "a"}, {"name", "n" + std::to_string(i)},
                                      {"body", std::string(5000, 'b')}}));
  }
  const Document filter = D(R"({"org": "a"})");
  const FindOptions listed{.projection = D(R"({"name": 1})"), .sort = D(R"({"_id": -1})")};
  auto shared = [&](const FindOptions& o = {}) {
    auto docs = c->FindBsonShared(filter, o.projection.empty() ? listed : o);
    EXPECT_TRUE(docs) << docs.error().message;
    return docs ? *docs : nullptr;
  };
  auto fresh = [&](const FindOptions& o = {}) {
    return c->FindBson(filter, o.projection.empty() ? listed : o).value();
  };
  auto first = shared();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ(*first, fresh());
  EXPECT_EQ(shared(), first) << "kept";
  const FindOptions one{.projection = listed.projection, .sort = listed.sort, .limit = 1};
  EXPECT_EQ(*shared(one), fresh(one));
  EXPECT_EQ(shared(one)->size(), 1u);

  // Another connection of the same client (the first is held by the outer read) joins.
  ASSERT_TRUE(c->VisitBson(filter, {.limit = 1}, [&](std::string_view) {
    EXPECT_EQ(shared(), first);
    return false;
  }));

  // A write the answer does not show keeps the same documents.
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 10, "org": "b", "name": "other"})")));
  EXPECT_EQ(shared(), first);

  ASSERT_TRUE(c->UpdateOne(D(R"({"_id": 1})"), D(R"({"$set": {"name": "renamed"}})")));
  auto after_own = shared();
  EXPECT_EQ(*after_own, fresh());
  EXPECT_NE(*after_own, *first);

  auto other = Open("apis");  // another client: its own connections to the file
  ASSERT_TRUE(other->DeleteOne(D(R"({"_id": 2})")));
  auto after_other = shared();
  EXPECT_EQ(*after_other, fresh());
  EXPECT_EQ(after_other->size(), 2u);

  // Another process removes the first row.
  ASSERT_NO_FATAL_FAILURE(InAnotherProcess("DELETE FROM \"c.apis\" WHERE rowid = 1"));
  auto after_process = shared();
  EXPECT_EQ(*after_process, fresh());
  EXPECT_EQ(after_process->size(), 1u);

  ASSERT_TRUE(other->Drop());
  auto after_drop = shared();
  EXPECT_TRUE(after_drop->empty());
}

// Readers of kept finds beside a writer: each answer is a state the collection was in.
TEST_F(Embedded, KeptFindsBesideAWriterAnswerWhatWasStored) {
  auto c = Open("apis");
  constexpr int kDocs = 40;
  const Document filter = D(R"({"org": "a"})");
  const FindOptions listed{.projection = D(R"({"n": 1})")};
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      std::size_t seen = 0;
      while (!done.load()) {
        auto docs = c->FindBsonShared(filter, listed);
        // Documents are only added, in order: each answer holds the first ones, at least as
        // many as the answer before.
        if (!docs || (*docs)->size() < seen) {
          ++wrong;
          continue;
        }
        seen = (*docs)->size();
        for (std::size_t i = 0; i < seen; ++i) {
          auto doc = DecodeBson((**docs)[i]);
          if (!doc || doc->Get("n")->AsInteger() != static_cast<std::int64_t>(i)) ++wrong;
        }
      }
    });
  }
  for (int i = 0; i < kDocs; ++i) {
    ASSERT_TRUE(c->InsertOne(Document{{"org", "a"}, {"n", i}}));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(c->FindBsonShared(filter, listed).value()->size(), static_cast<std::size_t>(kDocs));
}

// Reads by id kept by the store are answered again only while nothing was written: writes
// through the same client, through another one and by another process on the file are in the
// next answer; a document read anew with the same bytes is answered as the one kept.
TEST_F(Embedded, KeptReadsByIdFollowEveryWrite) {
  auto c = Open("apis");
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 1, "name": "one"})")));
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": 2, "name": "two"})")));
  const Value id(std::int32_t{1});
  auto kept = [&]() {
    auto docs = c->FindBsonSharedByIdWithoutWaiting(id);
    EXPECT_TRUE(docs) << docs.error().message;
    return docs ? *docs : nullptr;
  };
  auto fresh = [&]() {
    std::vector<std::string> read;
    EXPECT_TRUE(c->VisitBsonByIdWithoutWaiting(
        id, [&](std::string_view bytes) { read.emplace_back(bytes); }));
    return read;
  };
  auto name = [](const std::vector<std::string>& docs) {
    return docs.empty() ? std::string("(none)") : DecodeBson(docs[0])->Get("name")->AsString();
  };
  auto first = kept();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, fresh());
  EXPECT_EQ(name(*first), "one");
  EXPECT_EQ(kept(), first) << "kept";
  EXPECT_EQ(*c->FindBsonSharedByIdWithoutWaiting(Value(std::int64_t{1})), first) << "same key";

  // A write that leaves the document as it was: read anew, answered as the one kept.
  ASSERT_TRUE(c->UpdateOne(D(R"({"_id": 2})"), D(R"({"$set": {"name": "deux"}})")));
  EXPECT_EQ(kept(), first);

  auto other = Open("apis");  // another client: its own connections to the file
  struct Step {
    const char* by;
    std::function<void()> write;
    const char* name;
  };
  const Step steps[] = {
      {"the same client",
       [&] { ASSERT_TRUE(c->UpdateOne(D(R"({"_id": 1})"), D(R"({"$set": {"name": "uno"}})"))); },
       "uno"},
      {"another client",
       [&] {
         ASSERT_TRUE(other->UpdateOne(D(R"({"_id": 1})"), D(R"({"$set": {"name": "eins"}})")));
       },
       "eins"},
      {"another process",
       [&] { InAnotherProcess("DELETE FROM \"c.apis\" WHERE rowid = 1"); },
       "(none)"},
      // The next write starts the log again from its beginning.
      {"a checkpoint by another process",
       [&] { InAnotherProcess("PRAGMA wal_checkpoint(TRUNCATE)"); },
       "(none)"},
      {"another client, again",
       [&] { ASSERT_TRUE(other->InsertOne(D(R"({"_id": 1, "name": "back"})"))); }, "back"},
      {"a drop", [&] { ASSERT_TRUE(other->Drop()); }, "(none)"},
  };
  for (const auto& step : steps) {
    ASSERT_NO_FATAL_FAILURE(step.write()) << step.by;
    auto now = kept();
    ASSERT_NE(now, nullptr) << step.by;
    EXPECT_EQ(*now, fresh()) << step.by;
    EXPECT_EQ(name(*now), step.name) << step.by;
    EXPECT_EQ(kept(), now) << step.by;
  }

  // With nothing written since, the kept document needs no connection: it is answered while
  // the only one is held by an outer read.
  ASSERT_TRUE(other->InsertOne(D(R"({"_id": 1, "name": "last"})")));
  auto last = kept();
  std::optional<Result<std::shared_ptr<const std::vector<std::string>>>> inner;
  auto read_inside_another = [&]() {
    inner.reset();
    ASSERT_TRUE(c->VisitBson(D("{}"), {.limit = 1}, [&](std::string_view) {
      inner = c->FindBsonSharedByIdWithoutWaiting(id);
      return false;
    }));
    ASSERT_TRUE(inner.has_value());
  };
  ASSERT_NO_FATAL_FAILURE(read_inside_another());
  ASSERT_TRUE(*inner) << inner->error().message;
  EXPECT_EQ(**inner, last);

  // After a write, it must read the file anew: without an idle connection it gives up as every
  // read without waiting does.
  ASSERT_TRUE(other->UpdateOne(D(R"({"_id": 1})"), D(R"({"$set": {"name": "later"}})")));
  ASSERT_NO_FATAL_FAILURE(read_inside_another());
  ASSERT_FALSE(*inner);
  EXPECT_EQ(inner->error().message, "the read would wait");
  EXPECT_EQ(name(*kept()), "later");
}

// Readers of a kept read by id beside a writer: each answer is a state the document was in,
// never older than one the same reader had before.
TEST_F(Embedded, KeptReadsByIdBesideAWriterAnswerWhatWasStored) {
  auto c = Open("apis");
  constexpr int kWrites = 60;
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": "doc", "n": 0})")));
  const Value id("doc");
  // Connections for the readers to find idle: each level holds one while the next opens one.
  std::function<void(int)> hold = [&](int levels) {
    if (levels == 0) return;
    ASSERT_TRUE(c->VisitBson(D("{}"), {.limit = 1}, [&](std::string_view) {
      hold(levels - 1);
      return false;
    }));
  };
  hold(8);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, answered{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      std::int64_t seen = 0;
      while (!done.load()) {
        auto docs = c->FindBsonSharedByIdWithoutWaiting(id);
        if (!docs) {
          // No idle connection at that moment: the other readers hold them.
          if (!docs.error().Is(ErrorKind::kUnavailable)) ++wrong;
          continue;
        }
        std::optional<Document> doc;
        if ((*docs)->size() == 1) {
          if (auto decoded = DecodeBson((**docs)[0])) doc = std::move(*decoded);
        }
        if (!doc || doc->Get("n")->AsInteger() < seen) {
          ++wrong;
          continue;
        }
        seen = doc->Get("n")->AsInteger();
        ++answered;
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    ASSERT_TRUE(c->UpdateOne(D(R"({"_id": "doc"})"), Document{{"$set", Document{{"n", i}}}}));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), 0);
  auto last = c->FindBsonSharedByIdWithoutWaiting(id);
  ASSERT_TRUE(last);
  ASSERT_EQ((*last)->size(), 1u);
  EXPECT_EQ(DecodeBson((**last)[0])->Get("n")->AsInteger(), kWrites);
}

TEST_F(Embedded, ADocumentNestedTooDeeplyReadsAsAnErrorAndCanBeDeleted) {
  Value deep(std::int32_t{1});
  for (int i = 0; i < 300; ++i) deep = Value(Document{{"a", std::move(deep)}});
  auto c = Open("orgs");
  ASSERT_TRUE(c->InsertOne(Document{{"_id", "deep"}, {"a", std::move(deep)}}));
  ASSERT_TRUE(c->InsertOne(D(R"({"_id": "plain", "a": 1})")));
  auto read = c->FindOne(D(R"({"_id": "deep"})"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "document nested deeper than 256 levels");
  EXPECT_FALSE(c->Find(D("{}")));
  EXPECT_EQ(c->FindOne(D(R"({"_id": "plain"})")).value(), D(R"({"_id": "plain", "a": 1})"));
  EXPECT_EQ(c->DeleteOne(D(R"({"_id": "deep"})")).value(), 1);
  EXPECT_EQ(c->Find(D("{}")).value().size(), 1u);
}

TEST_F(Embedded, RefusesWhatItDoesNotImplementByName) {
  auto c = Open("things");
  ASSERT_TRUE(c->InsertOne(D(R"({"a": 1})")));
  auto where = c->Find(D(R"({"$where": "true"})"));
  ASSERT_FALSE(where.has_value());
  EXPECT_EQ(where.error().message, "unknown top level operator: $where");
  auto rename = c->UpdateMany(D("{}"), D(R"({"$rename": {"a": "b"}})"));
  ASSERT_FALSE(rename.has_value());
  EXPECT_EQ(rename.error().message, "Unknown modifier: $rename");
  auto lookup = c->Aggregate({D(R"({"$lookup": {"from": "x"}})")});
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().message, "Unrecognized pipeline stage name: '$lookup'");
  auto expr = c->Aggregate({D(R"({"$project": {"x": {"$concat": ["a", "b"]}}})")});
  ASSERT_FALSE(expr.has_value());
  EXPECT_EQ(expr.error().message, "Unrecognized expression '$concat'");
  auto acc = c->Aggregate({D(R"({"$group": {"_id": null, "x": {"$stdDevPop": "$a"}}})")});
  ASSERT_FALSE(acc.has_value());
  EXPECT_NE(acc.error().message.find("$stdDevPop"), std::string::npos);
  EXPECT_EQ(c->Count(D("{}")).value(), 1);  // nothing changed
}

TEST_F(Embedded, UrlsAreParsedWithoutConnecting) {
  auto e = ParseUrl("embedded:data/store");
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->embedded);
  EXPECT_EQ(e->directory, "data/store");
  EXPECT_EQ(e->database, "orv");
  auto m = ParseUrl("mongodb://user:secret@db1:27017,db2:27018/dashboard?replicaSet=rs0");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_FALSE(m->embedded);
  EXPECT_EQ(m->hosts, (std::vector<std::string>{"db1:27017", "db2:27018"}));
  EXPECT_EQ(m->database, "dashboard");
  EXPECT_FALSE(ParseUrl("embedded:").has_value());
  EXPECT_FALSE(ParseUrl("mongo://x").has_value());
  EXPECT_FALSE(Connect("embedded:/proc/no-such-dir/x", {}).has_value());
}

TEST(Keys, OrderAsValuesCompare) {
  // Ascending in the store's canonical order.
  const std::vector<Value> ordered = {
      Value(),
      Value(-1e300),
      Value(std::int64_t{-9223372036854775807LL - 1}),
      Value(-2),
      Value(-1.5),
      Value(0),
      Value(0.5),
      Value(std::int64_t{9007199254740993LL}),  // not a double: the residual keeps it apart
      Value(9007199254740994.0),
      Value(""),
      Value("a"),
      Value(std::string("a\0b", 3)),
      Value("ab"),
      Value("b"),
      Value(Document{}),
      Value(Document{{"a", 1}}),
      Value(Document{{"a", 2}}),
      Value(Document{{"b", 0}}),
      Value(Array{}),
      Value(Array{1}),
      Value(Binary{0, "z"}),
      Value(*ObjectId::FromHex("000000000000000000000001")),
      Value(*ObjectId::FromHex("ff0000000000000000000000")),
      Value(false),
      Value(true),
      Value(DateTime{-1}),
      Value(DateTime{0}),
  };
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(Compare(ordered[i], ordered[i + 1]), 0) << i;
    EXPECT_LT(EncodeKey(ordered[i]), EncodeKey(ordered[i + 1]))
        << i << ": " << ToExtendedJson(ordered[i]);
  }
  // Equal numbers of different types have one key.
  EXPECT_EQ(EncodeKey(Value(1)), EncodeKey(Value(1.0)));
  EXPECT_EQ(EncodeKey(Value(std::int64_t{7})), EncodeKey(Value(7)));
  EXPECT_EQ(EncodeKey(Value(-0.0)), EncodeKey(Value(0)));
}

}  // namespace
}  // namespace orv::platform::docstore
