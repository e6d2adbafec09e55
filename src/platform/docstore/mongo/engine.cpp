// The MongoDB engine: the store's operations on libmongoc, with a pool of clients shared by
// the Client, its databases and collections. Every operation takes a client from the pool for
// its duration (cursors keep theirs until they end).
#include "platform/docstore/mongo/engine.hpp"

#include <mongoc/mongoc.h>

#include <algorithm>
#include <mutex>

#include "lib/log/logger.hpp"
#include "platform/docstore/bson_interop.hpp"
#include "platform/docstore/document_rules.hpp"

namespace orv::platform::docstore::mongo {

namespace {

bool IsDuplicateCode(std::uint32_t code) { return code == 11000 || code == 11001 || code == 12582; }

// libmongoc's error as ours: duplicate keys and lost connections get the kinds (and the
// texts) callers recognise, server errors keep their code.
Error Convert(const bson_error_t& e) {
  // Copied first because every branch builds its text from it.
  std::string msg = e.message;
  // Tested before the domain, so a duplicate key becomes kAlreadyExists whichever part of
  // libmongoc reported it. The prefix is added only when missing, which keeps it from appearing
  // twice.
  if (IsDuplicateCode(e.code)) {
    if (!msg.starts_with(kDuplicateKeyText)) msg = std::string(kDuplicateKeyText) + ": " + msg;
    return Error(std::move(msg), ErrorKind::kAlreadyExists);
  }
  if (e.domain == MONGOC_ERROR_SERVER_SELECTION) {
    return Error("no reachable servers: " + msg, ErrorKind::kUnavailable);
  }
  if (e.domain == MONGOC_ERROR_STREAM) {
    return Error(msg + ": EOF", ErrorKind::kConnectionLost);
  }
  // Only these domains carry a code worth keeping for callers; ListIndexes and Drop later read it
  // back with CommandErrorCode.
  if (e.domain == MONGOC_ERROR_SERVER || e.domain == MONGOC_ERROR_QUERY ||
      e.domain == MONGOC_ERROR_WRITE_CONCERN || e.domain == MONGOC_ERROR_COLLECTION) {
    return CommandError(std::move(msg), static_cast<std::int32_t>(e.code));
  }
  return Error(std::move(msg), ErrorKind::kInternal);
}

// A counter that the reply leaves out counts as 0, so callers need not test for each one.
std::int64_t ReplyInt(const Document& reply, std::string_view key) {
  const Value* v = reply.Get(key);
  return v ? v->AsInteger() : 0;
}

// Owns the reply of one libmongoc call. It starts as a valid empty document, so the destructor can
// run on every path, including an early return after a failed call.
struct BsonReply {
  bson_t b;
  BsonReply() { bson_init(&b); }
  ~BsonReply() { bson_destroy(&b); }
  Result<Document> Get() const { return FromBson(&b); }
};

}  // namespace

// ---- client ----------------------------------------------------------------------------

struct MongoClient::Lease {
  // Borrows one client for the lifetime of the object. The pop blocks while the pool has no client
  // to give, so code that already holds a Lease and takes another uses up two at once. Copying is
  // deleted because a copy would push the same client back twice.
  mongoc_client_pool_t* pool;
  mongoc_client_t* client;
  explicit Lease(mongoc_client_pool_t* p) : pool(p), client(mongoc_client_pool_pop(p)) {}
  ~Lease() { mongoc_client_pool_push(pool, client); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

// Databases, collections and cursors hold a shared_ptr to the client, so this runs after the last
// of them is gone and their leases have been returned. Either pointer may still be null when Open
// gave up early. The pool goes first, while the TLS file names kept in members still exist.
MongoClient::~MongoClient() {
  if (pool_) mongoc_client_pool_destroy(pool_);
  if (read_prefs_) mongoc_read_prefs_destroy(read_prefs_);
}

namespace {

// Shared by ParseMongoUrl and Open: either may be the first to use libmongoc, and its start-up
// must run once per process, even with several threads.
std::once_flag g_init;

// libmongoc's own messages go to our logger at debug level: every failure that matters
// reaches the caller as an error anyway.
void LogHandler(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  // libmongoc numbers its levels from the most severe upwards, so a greater number is a less
  // important message: debug and trace are dropped here, while errors, warnings and info pass.
  if (level > MONGOC_LOG_LEVEL_INFO) return;
  auto log = orv::log::Shared().WithField("prefix", "mongoc");
  // Tested first so that the text is not put together when debug logging is off.
  if (log.Enabled(orv::log::Level::Debug)) log.Debug(std::string(domain) + ": " + message);
}

void Init() {
  // Set before mongoc_init, so that messages from the start-up itself already reach our logger.
  mongoc_log_set_handler(&LogHandler, nullptr);
  mongoc_init();
}

}  // namespace

Result<ParsedUrl> ParseMongoUrl(std::string_view url) {
  std::call_once(g_init, Init);
  bson_error_t error;
  std::string text(url);
  mongoc_uri_t* uri = mongoc_uri_new_with_error(text.c_str(), &error);
  if (!uri) return Fail(error.message, ErrorKind::kInvalidArgument);
  ParsedUrl out;
  // The host list belongs to uri; each entry is copied into a string before uri is destroyed
  // below.
  for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h; h = h->next) {
    out.hosts.push_back(h->host_and_port);
  }
  // An SRV URL names a single DNS record and lists no hosts until it is resolved, so that record's
  // name stands in for them, without a port.
  if (out.hosts.empty() && mongoc_uri_get_srv_hostname(uri)) {
    out.hosts.push_back(mongoc_uri_get_srv_hostname(uri));
  }
  // Null when the URL names no database, which leaves "" in the result. Open instead falls back to
  // "test" in that case.
  if (const char* db = mongoc_uri_get_database(uri)) out.database = db;
  mongoc_uri_destroy(uri);
  return out;
}

Result<std::shared_ptr<MongoClient>> MongoClient::Open(std::string_view url,
                                                       const ConnectOptions& options) {
  std::call_once(g_init, Init);
  bson_error_t error;
  std::string text(url);
  mongoc_uri_t* uri = mongoc_uri_new_with_error(text.c_str(), &error);
  if (!uri) return Fail(error.message, ErrorKind::kInvalidArgument);
  // One limit serves both for opening a socket and for finding a usable server. Without the second
  // option an unreachable deployment would wait for libmongoc's own selection timeout, however
  // short connect_timeout is. Both are set after parsing, so they replace values given in the URL.
  // With the default options each is 10000 ms.
  auto timeout = static_cast<std::int32_t>(options.connect_timeout.count());
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, timeout);
  mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, timeout);
  // Zero means no choice was made, so a value in the URL or libmongoc's default stays in force.
  if (options.socket_timeout.count() > 0) {
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS,
                                   static_cast<std::int32_t>(options.socket_timeout.count()));
  }
  // Only ever switched on here: a URL that asks for TLS itself keeps it when enabled is false, but
  // then the file and verification options below are not applied.
  if (options.tls.enabled) mongoc_uri_set_option_as_bool(uri, MONGOC_URI_TLS, true);

  // Owned by a shared_ptr from the start, because the ping below goes through GetDatabase, which
  // calls shared_from_this. It also means that each early return releases whatever was already
  // created.
  auto client = std::shared_ptr<MongoClient>(new MongoClient());
  const char* db = mongoc_uri_get_database(uri);
  // Copied now, since db points into uri, which is destroyed two steps later. The pool keeps its
  // own copy of the URI.
  client->default_database_ = db && *db ? db : "test";
  client->pool_ = mongoc_client_pool_new(uri);
  mongoc_uri_destroy(uri);
  if (!client->pool_) return Fail("invalid MongoDB URL options", ErrorKind::kInvalidArgument);
  // Pool settings must be in place before the first client is taken, which the ping at the end
  // does. Version 2 of the error API puts server errors in MONGOC_ERROR_SERVER with the server's
  // own code, which is what Convert relies on.
  mongoc_client_pool_set_error_api(client->pool_, MONGOC_ERROR_API_VERSION_2);
  mongoc_client_pool_set_appname(client->pool_, "orv-analytics");

  if (options.tls.enabled) {
    mongoc_ssl_opt_t ssl = *mongoc_ssl_opt_get_default();
    // The paths are stored in the client before c_str() is taken, so the pointers handed to
    // libmongoc last as long as the pool. An empty path leaves the default setting alone.
    client->ca_file_ = options.tls.ca_file;
    client->pem_file_ = options.tls.pem_key_file;
    if (!client->ca_file_.empty()) ssl.ca_file = client->ca_file_.c_str();
    if (!client->pem_file_.empty()) ssl.pem_file = client->pem_file_.c_str();
    // Allowing invalid host names keeps the chain check, even when verification is off.
    if (options.tls.allow_invalid_hostnames) {
      ssl.allow_invalid_hostname = true;
      ssl.weak_cert_validation = false;
    } else {
      ssl.weak_cert_validation = options.tls.insecure_skip_verify;
    }
    mongoc_client_pool_set_ssl_opts(client->pool_, &ssl);
  }

  // Strong reads keep the initial PRIMARY. The preferences must exist before the ping, because
  // RunCommand passes them along, as do the reads of every collection.
  mongoc_read_mode_t mode = MONGOC_READ_PRIMARY;
  if (options.read_mode == ReadMode::kMonotonic) mode = MONGOC_READ_PRIMARY_PREFERRED;
  if (options.read_mode == ReadMode::kEventual) mode = MONGOC_READ_NEAREST;
  client->read_prefs_ = mongoc_read_prefs_new(mode);

  // Dial now, so that an unreachable deployment fails at connect.
  auto pong = client->RunAdminCommand(Document{{"ping", 1}});
  // Returning here drops the only owner, so the pool and the read preferences are released with
  // it.
  if (!pong) return std::unexpected(pong.error());
  return client;
}

// Sends nothing to the server: a name that does not exist yet still gives a usable object. The
// database holds a shared_ptr to this client, which keeps the pool alive after the caller lets go
// of the client.
std::shared_ptr<Database> MongoClient::GetDatabase(std::string_view name) {
  return std::make_shared<MongoDatabase>(shared_from_this(),
                                         name.empty() ? default_database_ : std::string(name));
}

Result<Document> MongoClient::RunAdminCommand(const Document& command) {
  return GetDatabase("admin")->RunCommand(command);
}

// ---- database --------------------------------------------------------------------------

std::shared_ptr<Collection> MongoDatabase::GetCollection(std::string_view name) {
  return std::make_shared<MongoCollection>(client_, name_, std::string(name));
}

Result<std::vector<std::string>> MongoDatabase::CollectionNames() {
  // Declared first so that it is destroyed last: the database handle belongs to this client and
  // must be gone before the client returns to the pool.
  MongoClient::Lease lease(client_->pool_);
  mongoc_database_t* db = mongoc_client_get_database(lease.client, name_.c_str());
  bson_error_t error;
  char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
  mongoc_database_destroy(db);
  if (!names) return std::unexpected(Convert(error));
  std::vector<std::string> out;
  // The array ends with a null pointer. The names are copied, then the array and its strings are
  // freed in one call.
  for (char** n = names; *n; ++n) out.emplace_back(*n);
  bson_strfreev(names);
  // The server promises no order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Runs with the client's read preferences, so under kMonotonic or kEventual a command may go to a
// secondary.
Result<Document> MongoDatabase::RunCommand(const Document& command) {
  MongoClient::Lease lease(client_->pool_);
  BsonHolder cmd(command);
  BsonReply reply;
  bson_error_t error;
  bool ok = mongoc_client_command_with_opts(lease.client, name_.c_str(), cmd.get(),
                                            client_->read_prefs_, nullptr, &reply.b, &error);
  if (!ok) {
    // Keep the server's own code (the reply has it even when the command failed).
    auto doc = reply.Get();
    // Starts from libmongoc's code and is replaced by the reply's "code" when that is a number, so
    // an unreadable reply still leaves a usable code.
    std::int32_t code = static_cast<std::int32_t>(error.code);
    if (doc) {
      if (const Value* c = doc->Get("code"); c && c->IsNumber())
        code = static_cast<std::int32_t>(c->AsInteger());
    }
    Error e = Convert(error);
    // Connection failures go back as Convert made them, keeping the kind that callers look for;
    // any other failure is rebuilt as a command error with the code found above.
    if (IsConnectionError(e)) return std::unexpected(e);
    return std::unexpected(CommandError(e.message, code));
  }
  return reply.Get();
}

Status MongoDatabase::Drop() {
  MongoClient::Lease lease(client_->pool_);
  mongoc_database_t* db = mongoc_client_get_database(lease.client, name_.c_str());
  bson_error_t error;
  bool ok = mongoc_database_drop_with_opts(db, nullptr, &error);
  mongoc_database_destroy(db);
  if (!ok) return std::unexpected(Convert(error));
  return Ok();
}

// ---- collection ------------------------------------------------------------------------

namespace {

// A client from the pool and a collection handle, for one operation.
struct Handle {
  // The order of the members matters: coll is obtained from lease.client, so lease must be
  // constructed first. On the way out the destructor body destroys coll before the lease member
  // pushes the client back.
  MongoClient::Lease lease;
  mongoc_collection_t* coll;
  Handle(mongoc_client_pool_t* pool, const std::string& db, const std::string& name)
      : lease(pool), coll(mongoc_client_get_collection(lease.client, db.c_str(), name.c_str())) {}
  ~Handle() { mongoc_collection_destroy(coll); }
};

// Owns everything a running query needs: the libmongoc cursor, the client it was opened on and a
// share of the pool's owner. The client stays out of the pool until the cursor is destroyed, even
// once the last document has been read.
class MongoCursor : public Cursor {
 public:
  MongoCursor(std::shared_ptr<MongoClient> owner, std::unique_ptr<Handle> handle,
              mongoc_cursor_t* cursor)
      : owner_(std::move(owner)), handle_(std::move(handle)), cursor_(cursor) {}
  ~MongoCursor() override {
    // The cursor uses the leased client, so it must be destroyed before handle_ gives that client
    // back. owner_ goes last, as a member, and may take the pool with it.
    mongoc_cursor_destroy(cursor_);
    handle_.reset();
  }
  Result<std::optional<Document>> Next() override {
    // Points into the cursor's own buffer, valid only until the next step, hence the conversion to
    // a Document at once.
    const bson_t* doc = nullptr;
    if (mongoc_cursor_next(cursor_, &doc)) {
      auto d = FromBson(doc);
      if (!d) return std::unexpected(d.error());
      return std::optional<Document>(std::move(*d));
    }
    bson_error_t error;
    // mongoc_cursor_next returns false both at the end and on failure; only this call tells them
    // apart. An empty optional therefore means a clean end of the results.
    if (mongoc_cursor_error(cursor_, &error)) return std::unexpected(Convert(error));
    return std::optional<Document>();
  }

 private:
  std::shared_ptr<MongoClient> owner_;  // the pool outlives the cursor
  std::unique_ptr<Handle> handle_;
  mongoc_cursor_t* cursor_;
};

}  // namespace

namespace {

// Leaves out what is empty or zero, so the server's defaults apply: a limit of 0 sends no limit
// and returns every match.
Document FindOpts(const FindOptions& options) {
  Document opts;
  if (!options.projection.empty()) opts.Append("projection", options.projection);
  if (!options.sort.empty()) opts.Append("sort", options.sort);
  if (options.skip) opts.Append("skip", options.skip);
  if (options.limit) opts.Append("limit", options.limit);
  if (options.collation) opts.Append("collation", *options.collation);
  return opts;
}

}  // namespace

Result<std::vector<Document>> MongoCollection::Find(const Document& filter,
                                                    const FindOptions& options) {
  auto handle = std::make_unique<Handle>(client_->pool_, db_, name_);
  BsonHolder f(filter), o(FindOpts(options));
  // Creating the cursor does not contact the server. A bad filter or a lost connection shows up
  // when the documents are read, not here.
  mongoc_cursor_t* cursor =
      mongoc_collection_find_with_opts(handle->coll, f.get(), o.get(), client_->read_prefs_);
  MongoCursor c(client_, std::move(handle), cursor);
  return c.All();
}

// Like Find, but hands out each document's raw BSON bytes without decoding them. No MongoCursor is
// needed, as the cursor is opened, drained and destroyed within the call while handle still holds
// the client.
Result<std::vector<std::string>> MongoCollection::FindBson(const Document& filter,
                                                           const FindOptions& options) {
  Handle handle(client_->pool_, db_, name_);
  BsonHolder f(filter), o(FindOpts(options));
  mongoc_cursor_t* cursor =
      mongoc_collection_find_with_opts(handle.coll, f.get(), o.get(), client_->read_prefs_);
  std::vector<std::string> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) {
    // The length is passed explicitly because BSON contains zero bytes, which would cut a C string
    // short.
    out.emplace_back(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
  }
  bson_error_t error;
  // Asked before the cursor is destroyed; error is a copy of the details and can still be
  // converted afterwards. On failure the documents already read are discarded.
  const bool failed = mongoc_cursor_error(cursor, &error);
  mongoc_cursor_destroy(cursor);
  if (failed) return std::unexpected(Convert(error));
  return out;
}

Result<std::int64_t> MongoCollection::Count(const Document& filter, const CountOptions& options) {
  Document opts;
  if (options.skip) opts.Append("skip", options.skip);
  if (options.limit) opts.Append("limit", options.limit);
  Handle h(client_->pool_, db_, name_);
  BsonHolder f(filter), o(opts);
  bson_error_t error;
  std::int64_t n = mongoc_collection_count_documents(h.coll, f.get(), o.get(), client_->read_prefs_,
                                                     nullptr, &error);
  // Failure is reported as -1; 0 is a valid count of no matches.
  if (n < 0) return std::unexpected(Convert(error));
  return n;
}

Result<std::vector<Value>> MongoCollection::Distinct(std::string_view field,
                                                     const Document& filter) {
  Handle h(client_->pool_, db_, name_);
  BsonHolder cmd(Document{{"distinct", name_}, {"key", field}, {"query", filter}});
  BsonReply reply;
  bson_error_t error;
  if (!mongoc_collection_read_command_with_opts(h.coll, cmd.get(), client_->read_prefs_, nullptr,
                                                &reply.b, &error)) {
    return std::unexpected(Convert(error));
  }
  auto doc = reply.Get();
  if (!doc) return std::unexpected(doc.error());
  const Value* values = doc->Get("values");
  // A reply without a "values" array is treated as no values rather than as an error.
  if (!values || !values->IsArray()) return std::vector<Value>{};
  std::vector<Value> out = values->AsArray();
  // Puts the values in the store's own order through Compare, independent of the order in which
  // the server found them.
  std::sort(out.begin(), out.end(),
            [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
  return out;
}

// The _id is settled here, before sending, so it can be returned without reading anything back. A
// document whose _id is an array or a regular expression is refused without taking a client.
Result<Value> MongoCollection::InsertOne(Document doc) {
  auto with_id = WithIdFirst(std::move(doc));
  if (!with_id) return std::unexpected(with_id.error());
  Handle h(client_->pool_, db_, name_);
  BsonHolder d(*with_id);
  bson_error_t error;
  if (!mongoc_collection_insert_one(h.coll, d.get(), nullptr, nullptr, &error)) {
    return std::unexpected(Convert(error));
  }
  return *with_id->Get("_id");
}

Result<std::vector<Value>> MongoCollection::InsertMany(std::vector<Document> docs) {
  if (docs.empty()) return std::vector<Value>{};
  std::vector<Value> ids;
  // ptrs refers to the BSON inside these holders. Each holder is allocated separately, so its
  // address stays the same while the vector grows, and all of them live until the insert has
  // finished.
  std::vector<std::unique_ptr<BsonHolder>> holders;
  // bson_t carries an alignment attribute, which a template argument drops; the vector only
  // holds pointers, so nothing depends on it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
  std::vector<const bson_t*> ptrs;
#pragma GCC diagnostic pop
  for (auto& d : docs) {
    auto with_id = WithIdFirst(std::move(d));
    // Every document is prepared before anything is sent, so one bad _id in the list means that
    // none is inserted.
    if (!with_id) return std::unexpected(with_id.error());
    ids.push_back(*with_id->Get("_id"));
    holders.push_back(std::make_unique<BsonHolder>(*with_id));
    ptrs.push_back(holders.back()->get());
  }
  Handle h(client_->pool_, db_, name_);
  bson_error_t error;
  // The insert is ordered: on a duplicate key the documents before it stay stored, but the caller
  // receives the error and not their ids.
  if (!mongoc_collection_insert_many(h.coll, ptrs.data(), ptrs.size(), nullptr, nullptr, &error)) {
    return std::unexpected(Convert(error));
  }
  return ids;
}

// Shared by the three update methods: kind 0 updates one document, 1 updates many and any other
// value replaces one.
Result<UpdateResult> MongoCollection::Write(const Document& filter, const Document& update,
                                            bool upsert, int kind) {
  Handle h(client_->pool_, db_, name_);
  BsonHolder f(filter), u(update), o(Document{{"upsert", upsert}});
  BsonReply reply;
  bson_error_t error;
  bool ok =
      kind == 0 ? mongoc_collection_update_one(h.coll, f.get(), u.get(), o.get(), &reply.b, &error)
      : kind == 1
          ? mongoc_collection_update_many(h.coll, f.get(), u.get(), o.get(), &reply.b, &error)
          : mongoc_collection_replace_one(h.coll, f.get(), u.get(), o.get(), &reply.b, &error);
  if (!ok) return std::unexpected(Convert(error));
  auto doc = reply.Get();
  if (!doc) return std::unexpected(doc.error());
  UpdateResult r;
  r.matched = ReplyInt(*doc, "matchedCount");
  r.modified = ReplyInt(*doc, "modifiedCount");
  if (const Value* id = doc->Get("upsertedId")) r.upserted_id = *id;
  // Looks at matched, not modified, so an update that changes nothing (matched 1, modified 0)
  // succeeds. An upsert that inserts has matched 0 but an upserted_id, and succeeds too. With kind
  // 1, no match is a normal result with zero counts.
  if (kind != 1 && r.matched == 0 && !r.upserted_id) return std::unexpected(NotFoundError());
  return r;
}

Result<UpdateResult> MongoCollection::UpdateOne(const Document& filter, const Document& update,
                                                bool upsert) {
  return Write(filter, update, upsert, 0);
}
Result<UpdateResult> MongoCollection::UpdateMany(const Document& filter, const Document& update,
                                                 bool upsert) {
  return Write(filter, update, upsert, 1);
}
Result<UpdateResult> MongoCollection::ReplaceOne(const Document& filter,
                                                 const Document& replacement, bool upsert) {
  return Write(filter, replacement, upsert, 2);
}

Result<std::int64_t> MongoCollection::Remove(const Document& filter, bool multi) {
  Handle h(client_->pool_, db_, name_);
  BsonHolder f(filter);
  BsonReply reply;
  bson_error_t error;
  bool ok = multi ? mongoc_collection_delete_many(h.coll, f.get(), nullptr, &reply.b, &error)
                  : mongoc_collection_delete_one(h.coll, f.get(), nullptr, &reply.b, &error);
  if (!ok) return std::unexpected(Convert(error));
  auto doc = reply.Get();
  if (!doc) return std::unexpected(doc.error());
  std::int64_t n = ReplyInt(*doc, "deletedCount");
  // Same rule as in Write: deleting one document that is not there is an error, while deleting
  // many may well delete none.
  if (!multi && n == 0) return std::unexpected(NotFoundError());
  return n;
}

Result<std::int64_t> MongoCollection::DeleteOne(const Document& filter) {
  return Remove(filter, false);
}
Result<std::int64_t> MongoCollection::DeleteMany(const Document& filter) {
  return Remove(filter, true);
}

Result<Document> MongoCollection::FindAndModify(const FindAndModifyRequest& req) {
  Handle h(client_->pool_, db_, name_);
  mongoc_find_and_modify_opts_t* opts = mongoc_find_and_modify_opts_new();
  BsonHolder q(req.query), sort(req.sort), fields(req.fields);
  std::unique_ptr<BsonHolder> update;
  if (!req.sort.empty()) mongoc_find_and_modify_opts_set_sort(opts, sort.get());
  if (!req.fields.empty()) mongoc_find_and_modify_opts_set_fields(opts, fields.get());
  // An update is optional because a request may remove the document instead. The holder is
  // declared outside this block so that it lasts until the command has run.
  if (req.update) {
    update = std::make_unique<BsonHolder>(*req.update);
    mongoc_find_and_modify_opts_set_update(opts, update->get());
  }
  int flags = MONGOC_FIND_AND_MODIFY_NONE;
  if (req.remove) flags |= MONGOC_FIND_AND_MODIFY_REMOVE;
  if (req.upsert) flags |= MONGOC_FIND_AND_MODIFY_UPSERT;
  // Without this flag the answer holds the document as it was before the change, or nothing if the
  // upsert created it.
  if (req.return_new) flags |= MONGOC_FIND_AND_MODIFY_RETURN_NEW;
  mongoc_find_and_modify_opts_set_flags(opts, static_cast<mongoc_find_and_modify_flags_t>(flags));
  BsonReply reply;
  bson_error_t error;
  bool ok = mongoc_collection_find_and_modify_with_opts(h.coll, q.get(), opts, &reply.b, &error);
  mongoc_find_and_modify_opts_destroy(opts);
  if (!ok) return std::unexpected(Convert(error));
  auto doc = reply.Get();
  if (!doc) return std::unexpected(doc.error());
  // Null in the reply when no document matched, so the type is tested and not just the presence.
  const Value* value = doc->Get("value");
  if (value && value->IsDocument()) return value->AsDocument();
  // Example: an upsert without return_new that matches nothing inserts a document and replies with
  // a null value and an "upserted" id. That is a success with no old document to show, so an empty
  // one is returned instead of a not-found error.
  if (req.upsert && req.update) {
    // An upsert that inserted, answered without the new document.
    const Value* last = doc->Get("lastErrorObject");
    if (last && last->IsDocument() && last->AsDocument().Has("upserted")) return Document{};
  }
  return std::unexpected(NotFoundError());
}

Result<BulkResult> MongoCollection::BulkWrite(const std::vector<WriteModel>& models) {
  if (models.empty()) return BulkResult{};
  Handle h(client_->pool_, db_, name_);
  // Ordered: the operations run in the sequence of models and stop at the first failure, with the
  // earlier ones left applied.
  BsonHolder bulk_opts(Document{{"ordered", true}});
  mongoc_bulk_operation_t* bulk =
      mongoc_collection_create_bulk_operation_with_opts(h.coll, bulk_opts.get());
  bson_error_t error;
  for (const auto& m : models) {
    // These holders last for one pass of the loop only; libmongoc copies what it needs as each
    // operation is added. Nothing reaches the server until the execute below.
    BsonHolder f(m.filter);
    BsonHolder opts(Document{{"upsert", m.upsert}});
    bool ok = true;
    using K = WriteModel::Kind;
    switch (m.kind) {
      case K::kInsert: {
        auto with_id = WithIdFirst(m.document);
        if (!with_id) {
          // bulk is a raw pointer, so each way out of the loop has to destroy it by hand. As
          // nothing has been sent yet, a refused document cancels the whole batch.
          mongoc_bulk_operation_destroy(bulk);
          return std::unexpected(with_id.error());
        }
        BsonHolder d(*with_id);
        ok = mongoc_bulk_operation_insert_with_opts(bulk, d.get(), nullptr, &error);
        break;
      }
      case K::kUpdateOne: {
        BsonHolder u(m.document);
        ok = mongoc_bulk_operation_update_one_with_opts(bulk, f.get(), u.get(), opts.get(), &error);
        break;
      }
      case K::kUpdateMany: {
        BsonHolder u(m.document);
        ok =
            mongoc_bulk_operation_update_many_with_opts(bulk, f.get(), u.get(), opts.get(), &error);
        break;
      }
      case K::kReplaceOne: {
        BsonHolder u(m.document);
        ok =
            mongoc_bulk_operation_replace_one_with_opts(bulk, f.get(), u.get(), opts.get(), &error);
        break;
      }
      case K::kDeleteOne:
        ok = mongoc_bulk_operation_remove_one_with_opts(bulk, f.get(), nullptr, &error);
        break;
      case K::kDeleteMany:
        ok = mongoc_bulk_operation_remove_many_with_opts(bulk, f.get(), nullptr, &error);
        break;
    }
    if (!ok) {
      mongoc_bulk_operation_destroy(bulk);
      return std::unexpected(Convert(error));
    }
  }
  BsonReply reply;
  // Returns 0 on failure, otherwise the id of the server used. After a failure the counts in the
  // reply are not passed on, even if some operations were applied.
  std::uint32_t ok = mongoc_bulk_operation_execute(bulk, &reply.b, &error);
  mongoc_bulk_operation_destroy(bulk);
  if (!ok) return std::unexpected(Convert(error));
  auto doc = reply.Get();
  if (!doc) return std::unexpected(doc.error());
  BulkResult r;
  // The bulk reply names its counters differently from the single writes: nMatched here,
  // matchedCount in Write.
  r.inserted = ReplyInt(*doc, "nInserted");
  r.matched = ReplyInt(*doc, "nMatched");
  r.modified = ReplyInt(*doc, "nModified");
  r.deleted = ReplyInt(*doc, "nRemoved");
  r.upserted = ReplyInt(*doc, "nUpserted");
  return r;
}

Result<std::unique_ptr<Cursor>> MongoCollection::Aggregate(const std::vector<Document>& pipeline,
                                                           const AggregateOptions& options) {
  Array stages;
  for (const auto& s : pipeline) stages.push_back(Value(s));
  Document opts;
  if (options.allow_disk_use) opts.Append("allowDiskUse", true);
  if (options.batch_size > 0) opts.Append("batchSize", options.batch_size);
  // On the heap because it moves into the returned cursor, so the client stays leased after this
  // method returns. A caller that keeps many cursors open can therefore drain the pool.
  auto handle = std::make_unique<Handle>(client_->pool_, db_, name_);
  BsonHolder p(Document{{"pipeline", std::move(stages)}}), o(opts);
  mongoc_cursor_t* cursor = mongoc_collection_aggregate(handle->coll, MONGOC_QUERY_NONE, p.get(),
                                                        o.get(), client_->read_prefs_);
  return std::unique_ptr<Cursor>(std::make_unique<MongoCursor>(client_, std::move(handle), cursor));
}

Status MongoCollection::CreateIndex(const IndexSpec& spec) {
  // The order of the members in keys is part of the index, so spec.keys is passed on unchanged.
  // "unique" is sent only when set.
  Document index{{"key", spec.keys},
                 {"name", spec.name.empty() ? DefaultIndexName(spec.keys) : spec.name}};
  if (spec.unique) index.Append("unique", true);
  Document cmd{{"createIndexes", name_}, {"indexes", Array{Value(std::move(index))}}};
  // A bare lease is enough: createIndexes is a command on the database and carries the
  // collection's name in its body.
  MongoClient::Lease lease(client_->pool_);
  BsonHolder c(cmd);
  BsonReply reply;
  bson_error_t error;
  if (!mongoc_client_write_command_with_opts(lease.client, db_.c_str(), c.get(), nullptr, &reply.b,
                                             &error)) {
    return std::unexpected(Convert(error));
  }
  return Ok();
}

Status MongoCollection::DropIndex(std::string_view name) {
  Handle h(client_->pool_, db_, name_);
  // A string_view need not end in a zero byte, which the C call requires.
  std::string n(name);
  bson_error_t error;
  if (!mongoc_collection_drop_index_with_opts(h.coll, n.c_str(), nullptr, &error)) {
    return std::unexpected(Convert(error));
  }
  return Ok();
}

Result<std::vector<IndexSpec>> MongoCollection::ListIndexes() {
  auto handle = std::make_unique<Handle>(client_->pool_, db_, name_);
  mongoc_cursor_t* cursor = mongoc_collection_find_indexes_with_opts(handle->coll, nullptr);
  MongoCursor c(client_, std::move(handle), cursor);
  auto docs = c.All();
  if (!docs) {
    // An absent collection has no indexes, so this is an empty list and not an error.
    if (CommandErrorCode(docs.error()) == 26) return std::vector<IndexSpec>{};  // no collection
    return std::unexpected(docs.error());
  }
  std::vector<IndexSpec> out;
  for (const auto& d : *docs) {
    // Members that are missing or of another type leave the defaults of IndexSpec; the index is
    // still listed.
    IndexSpec s;
    if (const Value* k = d.Get("key"); k && k->IsDocument()) s.keys = k->AsDocument();
    if (const Value* n = d.Get("name"); n && n->IsString()) s.name = n->AsString();
    if (const Value* u = d.Get("unique")) s.unique = u->Truthy();
    out.push_back(std::move(s));
  }
  return out;
}

Status MongoCollection::Drop() {
  Handle h(client_->pool_, db_, name_);
  bson_error_t error;
  if (!mongoc_collection_drop_with_opts(h.coll, nullptr, &error)) {
    Error e = Convert(error);
    // Dropping a collection that does not exist counts as done, so Drop can be repeated. The text
    // is checked as well as the code, for errors that do not carry the code.
    if (CommandErrorCode(e) == 26 || e.message.find("ns not found") != std::string::npos)
      return Ok();
    return std::unexpected(e);
  }
  return Ok();
}

}  // namespace orv::platform::docstore::mongo
