#pragma once
// The embedded engine: one SQLite file per database in a directory, a table per collection
// holding BSON documents, secondary indexes as expression indexes over orv_key(doc, path),
// text indexes in FTS5 tables. Filters, updates and pipelines are evaluated in C++; the
// simple parts of filters are pushed down to SQL first.
//
// Layout of a database file:
//   "c.<collection>"(rowid INTEGER PRIMARY KEY, id BLOB UNIQUE, doc BLOB)   id = key of _id
//   "x.<collection>.<index>"   expression index
//   "t.<collection>"           FTS5 table of the text index (rowid = the document's rowid)
//   _orv_indexes(coll, name, keys, is_unique, is_text)
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/docstore/query/filter.hpp"
#include "platform/docstore/sqlite/db.hpp"
#include "platform/docstore/sqlite/kept_finds.hpp"
#include "platform/docstore/store.hpp"

namespace orv::platform::docstore::sqlite {

class EmbeddedCollection;

class EmbeddedDatabase : public Database {
 public:
  static Result<std::shared_ptr<EmbeddedDatabase>> Open(const std::string& directory,
                                                        const std::string& name);
  const std::string& name() const override { return name_; }
  std::shared_ptr<Collection> GetCollection(std::string_view name) override;
  Result<std::vector<std::string>> CollectionNames() override;
  Result<Document> RunCommand(const Document& command) override;
  Status Drop() override;
  Status CreateIndexes(const std::vector<CollectionIndex>& wanted) override;

  Pool& pool() { return *pool_; }

 private:
  // The collection named `name`, or why no collection can have that name.
  Result<std::shared_ptr<EmbeddedCollection>> Named(std::string_view name);

  std::string name_;
  std::shared_ptr<Pool> pool_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<EmbeddedCollection>> collections_;
};

class EmbeddedClient : public Client {
 public:
  static Result<std::shared_ptr<EmbeddedClient>> Open(const std::string& directory);
  const std::string& default_database() const override { return default_database_; }
  std::shared_ptr<Database> GetDatabase(std::string_view name) override;
  Result<Document> RunAdminCommand(const Document& command) override;

 private:
  std::string directory_;
  std::string default_database_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Database>> databases_;
};

// Index metadata of one collection, read at the start of an operation.
struct IndexInfo {
  std::string name;
  Document keys;
  bool unique = false;
  bool text = false;
};

class EmbeddedCollection : public Collection {
 public:
  EmbeddedCollection(std::shared_ptr<Pool> pool, std::string db_name, std::string name);

  const std::string& name() const override { return name_; }
  Result<std::vector<Document>> Find(const Document& filter, const FindOptions& options) override;
  Result<std::vector<std::string>> FindBson(const Document& filter,
                                            const FindOptions& options) override;
  Result<std::shared_ptr<const std::vector<std::string>>> FindBsonShared(
      const Document& filter, const FindOptions& options) override;
  Status VisitBson(const Document& filter, const FindOptions& options,
                   const std::function<bool(std::string_view)>& visit) override;
  Status VisitBsonWithoutWaiting(const Document& filter, const FindOptions& options,
                                 const std::function<bool(std::string_view)>& visit) override;
  Result<bool> VisitBsonByIdWithoutWaiting(
      const Value& id, const std::function<void(std::string_view)>& visit) override;
  Result<std::shared_ptr<const std::vector<std::string>>> FindBsonSharedByIdWithoutWaiting(
      const Value& id) override;
  Result<std::int64_t> Count(const Document& filter, const CountOptions& options) override;
  Result<std::vector<Value>> Distinct(std::string_view field, const Document& filter) override;
  Result<Value> InsertOne(Document doc) override;
  Result<std::vector<Value>> InsertMany(std::vector<Document> docs) override;
  Result<UpdateResult> UpdateOne(const Document& filter, const Document& update,
                                 bool upsert) override;
  Result<UpdateResult> UpdateMany(const Document& filter, const Document& update,
                                  bool upsert) override;
  Result<UpdateResult> ReplaceOne(const Document& filter, const Document& replacement,
                                  bool upsert) override;
  Result<std::int64_t> DeleteOne(const Document& filter) override;
  Result<std::int64_t> DeleteMany(const Document& filter) override;
  Result<Document> FindAndModify(const FindAndModifyRequest& request) override;
  Result<BulkResult> BulkWrite(const std::vector<WriteModel>& models) override;
  Result<std::unique_ptr<Cursor>> Aggregate(const std::vector<Document>& pipeline,
                                            const AggregateOptions& options) override;
  Status CreateIndex(const IndexSpec& spec) override;
  // CreateIndex's work inside a write transaction that the caller holds on `conn`.
  Status CreateIndexIn(Connection& conn, const IndexSpec& spec);
  // Whether every one of `specs` is already there as asked, the indexes read once on `conn`
  // without a write transaction (false also where reading fails or a spec is wrong:
  // CreateIndexIn then says why).
  bool HasIndexes(Connection& conn, const std::vector<const IndexSpec*>& specs);
  Status DropIndex(std::string_view name) override;
  Result<std::vector<IndexSpec>> ListIndexes() override;
  Status Drop() override;

  // Rows in store order that pass the filter. `fields`: top-level members to decode (the
  // filter's own are added); nullopt decodes whole documents. f(row_id, doc) returns false to
  // stop; f(row_id, doc, bytes) also sees the stored bytes, or with `keep` only the members it
  // names (as KeepBsonMembers gives them, found in the same walk as the decoded ones).
  // `id_order`: 0 store order, 1 / -1 by _id.
  template <class F>
  Status ForEachMatch(Connection& conn, const Matcher& matcher, const Document& filter,
                      const std::optional<std::vector<std::string>>& fields, int id_order, F&& f,
                      const std::optional<std::vector<std::string>>& keep = std::nullopt);

 private:
  // FindBson's read over `conn`, whose projection only includes.
  Result<std::vector<std::string>> FindBsonOn(Connection& conn, const Document& filter,
                                              const FindOptions& options);
  Status Visit(const Document& filter, const FindOptions& options,
               const std::function<bool(std::string_view)>& visit, bool without_waiting);
  // The row whose id is `key` (EncodeKey of an id KeyComparable tells apart), handed to
  // `visit`; true when there is one.
  Result<bool> ReadById(Connection& conn, std::string_view key,
                        const std::function<void(std::string_view)>& visit);

  struct Write;  // the write operations, inside one transaction
  friend struct Write;

  Result<bool> TableExists(Connection& conn);
  // What a read that failed with `failed` answers: nothing (Ok) when the collection has no
  // table, else the failure.
  Status MissingTableOr(Connection& conn, const Error& failed);
  Status EnsureTable(Connection& conn);
  Result<std::vector<IndexInfo>> Indexes(Connection& conn);
  Result<std::unordered_set<std::int64_t>> TextHits(Connection& conn, const std::string& search);
  Result<UpdateResult> Update(const Document& filter, const Document& update, bool upsert,
                              bool multi, bool replacement);
  Result<std::int64_t> Delete(const Document& filter, bool multi);

  std::shared_ptr<Pool> pool_;
  std::string db_name_;
  std::string name_;
  std::string table_;  // quoted
  std::string fts_;    // quoted
  std::string by_id_sql_;  // the read of one document by its id's key
  KeptFinds kept_finds_;   // of FindBsonShared
  KeptFinds kept_by_id_;   // of FindBsonSharedByIdWithoutWaiting, by the id's key
};

}  // namespace orv::platform::docstore::sqlite
