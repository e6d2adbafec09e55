#pragma once
// The document store: databases of collections of documents, reached through one Client.
// Two engines stand behind it, chosen by the URL given to Connect (connect.hpp): MongoDB
// servers through libmongoc, and the embedded engine (SQLite files in a directory).
//
//   auto client = Connect("embedded:data/store", {});
//   auto apis = (*client)->Database("")->Collection("orv_apis");
//   auto id = apis->InsertOne(Document{{"name", "orders"}});
//   auto doc = apis->FindOne(Document{{"name", "orders"}});   // fails "not found" if none
//
// Every object is safe to use from several threads at once. Errors carry a kind callers can
// branch on (IsNotFound, IsDuplicateKey, IsConnectionError); their texts are the same in
// every engine for "not found" and duplicate keys.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/value.hpp"

namespace orv::platform::docstore {

// ---- errors ----------------------------------------------------------------------------

inline constexpr std::string_view kNotFoundText = "not found";
inline constexpr std::string_view kDuplicateKeyText = "E11000 duplicate key error";

Error NotFoundError();
// What VisitBsonWithoutWaiting gives instead of waiting (kUnavailable).
Error ReadWouldWaitError();
// "E11000 duplicate key error collection: <db>.<coll> index: <index> dup key: { ... }"
Error DuplicateKeyError(std::string_view ns, std::string_view index, std::string_view key_text);

inline bool IsNotFound(const Error& e) { return e.Is(ErrorKind::kNotFound); }
inline bool IsDuplicateKey(const Error& e) { return e.Is(ErrorKind::kAlreadyExists); }
// No server could be reached (kUnavailable) or the connection broke during the call
// (kConnectionLost): a new connection may succeed where this one failed.
inline bool IsConnectionError(const Error& e) {
  return e.Is(ErrorKind::kUnavailable) || e.Is(ErrorKind::kConnectionLost);
}

// ---- options and results ---------------------------------------------------------------

struct FindOptions {
  Document projection;  // empty: whole documents
  Document sort;        // empty: store order
  std::int64_t skip = 0;
  std::int64_t limit = 0;             // 0: no limit
  std::optional<Document> collation;  // {"locale": "en"} or {"locale": "simple"}
};

struct CountOptions {
  std::int64_t skip = 0;
  std::int64_t limit = 0;
};

struct UpdateResult {
  std::int64_t matched = 0;
  std::int64_t modified = 0;
  std::optional<Value> upserted_id;
};

struct FindAndModifyRequest {
  Document query;
  Document sort;
  std::optional<Document> update;  // operators, or a replacement document
  bool remove = false;
  bool upsert = false;
  bool return_new = false;  // answer with the document after the change
  Document fields;          // projection of the answer
};

struct WriteModel {
  enum class Kind { kInsert, kUpdateOne, kUpdateMany, kReplaceOne, kDeleteOne, kDeleteMany };
  Kind kind = Kind::kInsert;
  Document filter;
  Document document;  // the new document, the update, or the replacement
  bool upsert = false;

  static WriteModel Insert(Document doc);
  static WriteModel UpdateOne(Document filter, Document update, bool upsert = false);
  static WriteModel UpdateMany(Document filter, Document update, bool upsert = false);
  static WriteModel ReplaceOne(Document filter, Document replacement, bool upsert = false);
  static WriteModel DeleteOne(Document filter);
  static WriteModel DeleteMany(Document filter);
};

struct BulkResult {
  std::int64_t inserted = 0;
  std::int64_t matched = 0;
  std::int64_t modified = 0;
  std::int64_t deleted = 0;
  std::int64_t upserted = 0;
};

struct IndexSpec {
  Document keys;     // {"name": 1}, {"org_id": 1, "created": -1}, {"name": "text"}
  std::string name;  // empty: derived from the keys ("name_1", "org_id_1_created_-1")
  bool unique = false;
};
std::string DefaultIndexName(const Document& keys);

// An index wanted on a collection of a database, for Database::CreateIndexes.
struct CollectionIndex {
  std::string collection;
  IndexSpec spec;
};

struct AggregateOptions {
  bool allow_disk_use = false;
  std::int32_t batch_size = 0;  // 0: the engine's default
};

// ---- interfaces ------------------------------------------------------------------------

class Cursor {
 public:
  virtual ~Cursor() = default;
  // The next document, nullopt at the end, or the error that ended the iteration.
  virtual Result<std::optional<Document>> Next() = 0;
  Result<std::vector<Document>> All();
};

// Operations on one collection. One-document writes without upsert (UpdateOne, ReplaceOne,
// DeleteOne) and FindOne / FindAndModify fail with "not found" when nothing matched; the
// many-document forms report counts instead.
class Collection {
 public:
  virtual ~Collection() = default;
  virtual const std::string& name() const = 0;

  virtual Result<std::vector<Document>> Find(const Document& filter,
                                             const FindOptions& options = {}) = 0;
  Result<Document> FindOne(const Document& filter, const FindOptions& options = {});
  // The matching documents as stored BSON bytes, for readers that decode them straight into
  // records (record_bson.hpp) rather than into Documents. A projection that only names
  // members to include (each 1 or true) may be left unapplied: every document then holds at
  // least the members it names. The default encodes what Find gives.
  virtual Result<std::vector<std::string>> FindBson(const Document& filter,
                                                    const FindOptions& options = {});
  // FindBson's documents, which the engine may keep and answer again, without reading them
  // anew, for as long as what they were read from has not changed (the embedded engine keeps
  // those of finds whose projection only includes, within a bound of memory); the default
  // reads them anew every time. For reads repeated over many documents, such as lists.
  virtual Result<std::shared_ptr<const std::vector<std::string>>> FindBsonShared(
      const Document& filter, const FindOptions& options = {});
  // FindBson's documents handed to `visit` one at a time, each valid only during its call
  // (the embedded engine hands out the stored bytes as it reads them, without a copy); `visit`
  // returns false to stop. The default visits what FindBson gives.
  virtual Status VisitBson(const Document& filter, const FindOptions& options,
                           const std::function<bool(std::string_view)>& visit);
  // VisitBson given up rather than waited for, for callers that must not wait: fails with
  // ErrorKind::kUnavailable ("the read would wait") where the read would wait on a lock held by
  // a writer, on a connection to be opened or on a store across the network. The default gives
  // up at once.
  virtual Status VisitBsonWithoutWaiting(const Document& filter, const FindOptions& options,
                                         const std::function<bool(std::string_view)>& visit);
  // The document whose _id is `id`, as VisitBsonWithoutWaiting reads {"_id": id} with a limit
  // of one, handed to `visit` during the call; true when there is one. The embedded engine
  // reads that one row by its id alone (no filter to compile or decode).
  virtual Result<bool> VisitBsonByIdWithoutWaiting(
      const Value& id, const std::function<void(std::string_view)>& visit);
  // The document VisitBsonByIdWithoutWaiting reads, in a list of one (none when there is no
  // such document), which the engine may keep and answer again as FindBsonShared does: the
  // embedded engine answers the list it kept, without reading the document anew, while the
  // file is unchanged (told by the index of its write-ahead log without a connection or a read
  // of the file, else by a read of the file), and a document read anew that is the same as
  // the kept one is answered as that one.
  // The default reads anew every time.
  virtual Result<std::shared_ptr<const std::vector<std::string>>> FindBsonSharedByIdWithoutWaiting(
      const Value& id);
  virtual Result<std::int64_t> Count(const Document& filter, const CountOptions& options = {}) = 0;
  virtual Result<std::vector<Value>> Distinct(std::string_view field, const Document& filter) = 0;

  // Adds an ObjectId _id when the document has none; answers the _id.
  virtual Result<Value> InsertOne(Document doc) = 0;
  // Ordered: stops at the first failure (earlier documents stay inserted).
  virtual Result<std::vector<Value>> InsertMany(std::vector<Document> docs) = 0;

  virtual Result<UpdateResult> UpdateOne(const Document& filter, const Document& update,
                                         bool upsert = false) = 0;
  virtual Result<UpdateResult> UpdateMany(const Document& filter, const Document& update,
                                          bool upsert = false) = 0;
  virtual Result<UpdateResult> ReplaceOne(const Document& filter, const Document& replacement,
                                          bool upsert = false) = 0;
  virtual Result<std::int64_t> DeleteOne(const Document& filter) = 0;
  virtual Result<std::int64_t> DeleteMany(const Document& filter) = 0;

  // The document before (or, with return_new, after) the change; "not found" when nothing
  // matched and nothing was upserted.
  virtual Result<Document> FindAndModify(const FindAndModifyRequest& request) = 0;
  // Ordered bulk write: stops at the first failing operation.
  virtual Result<BulkResult> BulkWrite(const std::vector<WriteModel>& models) = 0;

  virtual Result<std::unique_ptr<Cursor>> Aggregate(const std::vector<Document>& pipeline,
                                                    const AggregateOptions& options = {}) = 0;

  // Creating an index that exists with the same keys is not an error.
  virtual Status CreateIndex(const IndexSpec& spec) = 0;
  virtual Status DropIndex(std::string_view name) = 0;
  virtual Result<std::vector<IndexSpec>> ListIndexes() = 0;
  virtual Status Drop() = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual const std::string& name() const = 0;
  virtual std::shared_ptr<Collection> GetCollection(std::string_view name) = 0;
  virtual Result<std::vector<std::string>> CollectionNames() = 0;
  // Database commands: "ping", "buildInfo", "find" (with "filter", "sort", "projection",
  // "collation", "skip", "limit"; the answer's cursor holds "firstBatch"), "count", "distinct".
  virtual Result<Document> RunCommand(const Document& command) = 0;
  virtual Status Drop() = 0;
  // Each of `wanted` as its collection's CreateIndex makes it; one that fails leaves the
  // others made, and the first failure is answered. The default makes them one by one; the
  // embedded engine makes them all in one transaction, so that a crash on the way leaves
  // none of them (and a fresh store pays for one commit, not one per index).
  virtual Status CreateIndexes(const std::vector<CollectionIndex>& wanted);
};

class Client {
 public:
  virtual ~Client() = default;
  // The database named by the URL (the engine's default when the URL names none).
  virtual const std::string& default_database() const = 0;
  // "" names the default database.
  virtual std::shared_ptr<Database> GetDatabase(std::string_view name) = 0;
  // A command on the "admin" database ("ping", "buildInfo", "features", ...). A command the
  // server refuses fails with its text, the kind kRemote and the server's "code" in
  // Error::code: see CommandErrorCode.
  virtual Result<Document> RunAdminCommand(const Document& command) = 0;
};

// The numeric "code" of a refused command, parsed from the error that RunAdminCommand or
// RunCommand gave (0 when there is none).
std::int32_t CommandErrorCode(const Error& e);
Error CommandError(std::string message, std::int32_t code);

}  // namespace orv::platform::docstore
