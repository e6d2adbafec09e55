#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "platform/docstore/sqlite/commands.hpp"
#include "platform/docstore/sqlite/engine.hpp"
#include "platform/docstore/sqlite/fresh_file.hpp"

namespace orv::platform::docstore::sqlite {

namespace {

// A database name becomes a file name: keep it to what is safe there.
Status CheckDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 64)
    return Fail("Invalid database name: '" + std::string(name) + "'", ErrorKind::kInvalidArgument);
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '.' || c == '"' || c == '$' || c == ' ' || c == '\0') {
      return Fail("Invalid database name: '" + std::string(name) + "'",
                  ErrorKind::kInvalidArgument);
    }
  }
  return Ok();
}

// A database whose name cannot be a file: every operation fails with the reason.
class InvalidDatabase : public Database {
 public:
  InvalidDatabase(std::string name, Error error)
      : name_(std::move(name)), error_(std::move(error)) {}
  const std::string& name() const override { return name_; }
  std::shared_ptr<Collection> GetCollection(std::string_view) override;
  Result<std::vector<std::string>> CollectionNames() override { return std::unexpected(error_); }
  Result<Document> RunCommand(const Document&) override { return std::unexpected(error_); }
  Status Drop() override { return std::unexpected(error_); }

 private:
  std::string name_;
  Error error_;
};

class InvalidCollection : public Collection {
 public:
  InvalidCollection(std::string name, Error error) : name_(std::move(name)), e_(std::move(error)) {}
  const std::string& name() const override { return name_; }
  Result<std::vector<Document>> Find(const Document&, const FindOptions&) override {
    return std::unexpected(e_);
  }
  Result<std::int64_t> Count(const Document&, const CountOptions&) override {
    return std::unexpected(e_);
  }
  Result<std::vector<Value>> Distinct(std::string_view, const Document&) override {
    return std::unexpected(e_);
  }
  Result<Value> InsertOne(Document) override { return std::unexpected(e_); }
  Result<std::vector<Value>> InsertMany(std::vector<Document>) override {
    return std::unexpected(e_);
  }
  Result<UpdateResult> UpdateOne(const Document&, const Document&, bool) override {
    return std::unexpected(e_);
  }
  Result<UpdateResult> UpdateMany(const Document&, const Document&, bool) override {
    return std::unexpected(e_);
  }
  Result<UpdateResult> ReplaceOne(const Document&, const Document&, bool) override {
    return std::unexpected(e_);
  }
  Result<std::int64_t> DeleteOne(const Document&) override { return std::unexpected(e_); }
  Result<std::int64_t> DeleteMany(const Document&) override { return std::unexpected(e_); }
  Result<Document> FindAndModify(const FindAndModifyRequest&) override {
    return std::unexpected(e_);
  }
  Result<BulkResult> BulkWrite(const std::vector<WriteModel>&) override {
    return std::unexpected(e_);
  }
  Result<std::unique_ptr<Cursor>> Aggregate(const std::vector<Document>&,
                                            const AggregateOptions&) override {
    return std::unexpected(e_);
  }
  Status CreateIndex(const IndexSpec&) override { return std::unexpected(e_); }
  Status DropIndex(std::string_view) override { return std::unexpected(e_); }
  Result<std::vector<IndexSpec>> ListIndexes() override { return std::unexpected(e_); }
  Status Drop() override { return std::unexpected(e_); }

 private:
  std::string name_;
  Error e_;
};

std::shared_ptr<Collection> InvalidDatabase::GetCollection(std::string_view name) {
  return std::make_shared<InvalidCollection>(std::string(name), error_);
}

}  // namespace

// ---- database --------------------------------------------------------------------------

Result<std::shared_ptr<EmbeddedDatabase>> EmbeddedDatabase::Open(const std::string& directory,
                                                                 const std::string& name) {
  auto check = CheckDatabaseName(name);
  if (!check) return std::unexpected(check.error());
  static const std::string kIndexTable =
      "CREATE TABLE IF NOT EXISTS _orv_indexes(coll TEXT NOT NULL, name TEXT NOT NULL, "
      "keys BLOB NOT NULL, is_unique INTEGER NOT NULL, is_text INTEGER NOT NULL, "
      "PRIMARY KEY (coll, name))";
  const std::string path = (std::filesystem::path(directory) / (name + ".db")).string();
  RemoveLeftoversOfEndedCreations(path);
  // A new file is made whole first; where that fails, the opening below makes it the usual
  // way or reports what is wrong with the place.
  (void)CreateDatabaseFile(path, kIndexTable);
  auto db = std::make_shared<EmbeddedDatabase>();
  db->name_ = name;
  db->pool_ = std::make_shared<Pool>(path);
  auto conn = db->pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto s = (*conn)->Exec(kIndexTable);
  if (!s) return std::unexpected(s.error());
  return db;
}

Result<std::shared_ptr<EmbeddedCollection>> EmbeddedDatabase::Named(std::string_view name) {
  std::string key(name);
  if (key.empty() || key.find('\0') != std::string::npos || key.starts_with("system.") ||
      key.find('$') != std::string::npos) {
    return Fail("Invalid collection name: '" + key + "'", ErrorKind::kInvalidArgument);
  }
  std::lock_guard lock(mu_);
  auto& slot = collections_[key];
  if (!slot) slot = std::make_shared<EmbeddedCollection>(pool_, name_, key);
  return slot;
}

std::shared_ptr<Collection> EmbeddedDatabase::GetCollection(std::string_view name) {
  auto named = Named(name);
  if (!named) return std::make_shared<InvalidCollection>(std::string(name), named.error());
  return *named;
}

// The indexes' commit does not wait for the disk: the start makes them anew after a crash
// that lost them, and the first acknowledged write after them puts them on the disk with it
// (the log is written in order), so no acknowledged write ever stands without them. On a fresh
// store that spares the start three waits for the disk.
// Where every index is already there as asked (a restart), nothing is written: no write
// transaction, no wait for another writer.
Status EmbeddedDatabase::CreateIndexes(const std::vector<CollectionIndex>& wanted) {
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  std::map<std::string_view, std::vector<const IndexSpec*>> by_collection;
  for (const CollectionIndex& w : wanted) by_collection[w.collection].push_back(&w.spec);
  if (std::ranges::all_of(by_collection, [&](const auto& entry) {
        auto coll = Named(entry.first);
        return coll && (*coll)->HasIndexes(**conn, entry.second);
      })) {
    return Ok();
  }
  if (auto s = (*conn)->WaitForDiskOnCommit(false); !s) return s;
  struct WaitsAgain {
    Pool::Lease& lease;
    // Where even that fails, the connection must not go back to the pool to commit unsynced.
    ~WaitsAgain() {
      if (!lease->WaitForDiskOnCommit(true)) lease.Discard();
    }
  } waits_again{*conn};
  auto txn = Transaction::Begin(**conn);
  if (!txn) return std::unexpected(txn.error());
  Status first = Ok();
  for (const auto& w : wanted) {
    auto coll = Named(w.collection);
    if (!coll) {
      if (first) first = std::unexpected(coll.error());
      continue;
    }
    // A savepoint each, so that one that fails half-made is undone alone.
    if (auto s = txn->Savepoint(); !s) return s;
    auto made = (*coll)->CreateIndexIn(**conn, w.spec);
    auto ended = made ? txn->Release() : txn->RollbackToSavepoint();
    if (!ended) return ended;
    if (!made && first) first = made;
  }
  if (auto c = txn->Commit(); !c) return c;
  return first;
}

Result<std::vector<std::string>> EmbeddedDatabase::CollectionNames() {
  auto conn = pool_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto st = (*conn)->Prepare(
      "SELECT substr(name, 3) FROM sqlite_master WHERE type = 'table' AND name LIKE 'c.%' "
      "ORDER BY name");
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> out;
  while (true) {
    auto row = (*st)->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.emplace_back((*st)->ColumnText(0));
  }
  return out;
}

Result<Document> EmbeddedDatabase::RunCommand(const Document& command) {
  return RunLocalCommand(command, name_, [this](std::string_view n) { return GetCollection(n); });
}

Status EmbeddedDatabase::Drop() {
  auto names = CollectionNames();
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names) {
    auto s = GetCollection(n)->Drop();
    if (!s) return s;
  }
  return Ok();
}

// ---- client ----------------------------------------------------------------------------

Result<std::shared_ptr<EmbeddedClient>> EmbeddedClient::Open(const std::string& directory) {
  if (directory.empty())
    return Fail("the embedded store URL names no directory", ErrorKind::kInvalidArgument);
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    return Fail("can't create the store directory " + directory + ": " + ec.message(),
                ErrorKind::kInvalidArgument);
  }
  auto client = std::make_shared<EmbeddedClient>();
  client->directory_ = directory;
  client->default_database_ = "orv";
  // Open the default database now, so that a directory we cannot write fails at connect.
  auto db = EmbeddedDatabase::Open(directory, client->default_database_);
  if (!db) return std::unexpected(db.error());
  client->databases_[client->default_database_] = *db;
  return client;
}

std::shared_ptr<Database> EmbeddedClient::GetDatabase(std::string_view name) {
  std::string key = name.empty() ? default_database_ : std::string(name);
  std::lock_guard lock(mu_);
  auto it = databases_.find(key);
  if (it != databases_.end()) return it->second;
  auto db = EmbeddedDatabase::Open(directory_, key);
  if (!db) return std::make_shared<InvalidDatabase>(key, db.error());
  databases_[key] = *db;
  return *db;
}

Result<Document> EmbeddedClient::RunAdminCommand(const Document& command) {
  return GetDatabase(default_database_)->RunCommand(command);
}

}  // namespace orv::platform::docstore::sqlite
