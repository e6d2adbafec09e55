/*
 * Declares the objects that carry the document store interface over to MongoDB. Control starts at
 * MongoClient::Open, leads from a client to a database and from there to a collection, and most
 * operations on data sit on the collection. Databases and collections hold a shared pointer to the
 * client, so its connection pool outlives every object that still needs it.
 */
#pragma once
// The MongoDB engine (libmongoc with a client pool). libmongoc's types stay in the .cpp.
#include <memory>
#include <string>

#include "platform/docstore/connect_options.hpp"
#include "platform/docstore/store.hpp"

// The header holds pointers to these and nothing more, so declaring the names is enough to compile
// it.
struct _mongoc_client_pool_t;
struct _mongoc_read_prefs_t;

namespace orv::platform::docstore::mongo {

Result<ParsedUrl> ParseMongoUrl(std::string_view url);

// shared_from_this works only on an object that a shared_ptr already owns; before that it throws
// std::bad_weak_ptr.
class MongoClient : public Client, public std::enable_shared_from_this<MongoClient> {
 public:
  static Result<std::shared_ptr<MongoClient>> Open(std::string_view url,
                                                   const ConnectOptions& options);
  ~MongoClient() override;

  const std::string& default_database() const override { return default_database_; }
  // The return type carries no error, unlike the calls that return Result or Status.
  std::shared_ptr<Database> GetDatabase(std::string_view name) override;
  Result<Document> RunAdminCommand(const Document& command) override;

  struct Lease;
  // A raw pointer frees nothing by itself, so giving the pool back takes explicit code.
  _mongoc_client_pool_t* pool_ = nullptr;
  _mongoc_read_prefs_t* read_prefs_ = nullptr;

 private:
  // Private, so std::make_shared cannot reach it and clients are built from within the class.
  MongoClient() = default;
  std::string default_database_;
  // Neither string may be reassigned or moved once its pointer is handed over, since that can free
  // or relocate the characters.
  std::string ca_file_;  // libmongoc keeps pointers to these
  std::string pem_file_;
};

class MongoDatabase : public Database {
 public:
  MongoDatabase(std::shared_ptr<MongoClient> client, std::string name)
      : client_(std::move(client)), name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  std::shared_ptr<Collection> GetCollection(std::string_view name) override;
  Result<std::vector<std::string>> CollectionNames() override;
  Result<Document> RunCommand(const Document& command) override;
  Status Drop() override;

 private:
  std::shared_ptr<MongoClient> client_;
  std::string name_;
};

class MongoCollection : public Collection {
 public:
  // Keeps the database by name and not by object, so a collection can outlive the MongoDatabase it
  // came from.
  MongoCollection(std::shared_ptr<MongoClient> client, std::string db, std::string name)
      : client_(std::move(client)), db_(std::move(db)), name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  Result<std::vector<Document>> Find(const Document& filter, const FindOptions& options) override;
  Result<std::vector<std::string>> FindBson(const Document& filter,
                                            const FindOptions& options) override;
  Result<std::int64_t> Count(const Document& filter, const CountOptions& options) override;
  Result<std::vector<Value>> Distinct(std::string_view field, const Document& filter) override;
  // Taken by value, so changes made to the document here do not reach the caller's copy.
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
  // The caller owns the cursor.
  Result<std::unique_ptr<Cursor>> Aggregate(const std::vector<Document>& pipeline,
                                            const AggregateOptions& options) override;
  Status CreateIndex(const IndexSpec& spec) override;
  Status DropIndex(std::string_view name) override;
  Result<std::vector<IndexSpec>> ListIndexes() override;
  Status Drop() override;

 private:
  Result<UpdateResult> Write(const Document& filter, const Document& update, bool upsert, int kind);
  Result<std::int64_t> Remove(const Document& filter, bool multi);

  std::shared_ptr<MongoClient> client_;
  std::string db_;
  std::string name_;
};

}  // namespace orv::platform::docstore::mongo
