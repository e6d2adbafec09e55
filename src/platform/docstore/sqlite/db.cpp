/*
 * Opens and configures SQLite connections, lends them out from a pool, and scopes statements and
 * transactions on them. A caller leases a connection, begins a transaction, then prepares, binds
 * and steps statements; the destructors undo this in reverse. Statements and transactions hold
 * bare pointers, so they must end before the lease does. Connections are opened without SQLite's
 * own mutex and serve one thread at a time, while the pool guards its shared state with locks.
 * Failed calls become errors built from the connection's latest error, which must be read before
 * another call replaces it.
 */
#include "platform/docstore/sqlite/db.hpp"

#include <sqlite3.h>

#include <atomic>

#include "platform/docstore/query/keys.hpp"

namespace orv::platform::docstore::sqlite {

// An embedded quote is doubled, which is how SQL escapes it: a"b becomes "a""b".
std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Same scheme with single quotes: it's becomes 'it''s'.
std::string QuoteLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

Error SqliteError(sqlite3* db, std::string_view what) {
  // The extended code tells a unique or primary key violation from other constraint failures. The
  // handle may be null when opening failed, which leaves only a generic message.
  int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
  std::string msg = "sqlite: " + std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "error");
  ErrorKind kind = ErrorKind::kInternal;
  if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
    kind = ErrorKind::kAlreadyExists;
  } else if ((code & 0xff) == SQLITE_BUSY) {
    kind = ErrorKind::kTimeout;  // the connection's wait for a lock ran out
  }
  return Error(std::move(msg), kind);
}

bool IsUniqueViolation(const Error& e) { return e.Is(ErrorKind::kAlreadyExists); }

// ---- Statement -------------------------------------------------------------------------

Statement::~Statement() {
  // The handle lives on in the connection's cache, so it must be left ready for its next user. A
  // reset keeps the bindings, which point into the caller's memory, hence the separate clearing.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::BindBlob(int index, std::string_view bytes) {
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying the bytes.
  sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

void Statement::BindText(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void Statement::BindInt(int index, std::int64_t v) { sqlite3_bind_int64(stmt_, index, v); }

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SqliteError(db_, "step"));
}

std::int64_t Statement::ColumnInt(int i) const { return sqlite3_column_int64(stmt_, i); }

// The view points into SQLite's memory and dies with the next step or reset, so copy what must
// last. NULL and a zero-length blob both come back empty.
std::string_view Statement::ColumnBlob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string_view();
}

std::string_view Statement::ColumnText(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  // Asked after the text, since fetching it may convert the value: the integer 42 becomes "42",
  // with length 2.
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string_view();
}

// ---- Connection ------------------------------------------------------------------------

namespace {

// orv_key(doc, path): the comparable key of the member at `path` of a BSON document; the
// expression indexes and the filters pushed down to SQL are written with it.
void KeyFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const void* blob = sqlite3_value_blob(argv[0]);
  int n = sqlite3_value_bytes(argv[0]);
  const unsigned char* path = sqlite3_value_text(argv[1]);
  int pn = sqlite3_value_bytes(argv[1]);
  if (!blob || !path) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string key = IndexKeyOfBson(
      std::string_view(static_cast<const char*>(blob), static_cast<std::size_t>(n)),
      std::string_view(reinterpret_cast<const char*>(path), static_cast<std::size_t>(pn)));
  // SQLITE_TRANSIENT has SQLite copy the key, which is destroyed when this function returns.
  sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

Connection::Connection(sqlite3* db) : db_(db) {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough: the number only has to be unique and publishes no other data.
  serial_ = next.fetch_add(1, std::memory_order_relaxed);
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it holds the message, so the
    // error is built before the close.
    Error e = SqliteError(db, "opening " + path);
    sqlite3_close(db);
    return std::unexpected(e);
  }
  std::unique_ptr<Connection> conn(new Connection(db));
  sqlite3_busy_timeout(db, kBusyWaitMs);
  // Functions belong to one connection, so each registers its own. SQLite accepts only
  // deterministic functions in index expressions.
  sqlite3_create_function(db, "orv_key", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                          nullptr, &KeyFunction, nullptr, nullptr);
  // WAL lets readers run beside the writer; FULL sync makes a commit durable when it returns.
  // Reads see the file's first GiB through a mapping instead of copying each page out of the
  // kernel's cache (reads of large documents spent most of their time in those copies).
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=OFF",
        "PRAGMA temp_store=MEMORY", "PRAGMA mmap_size=1073741824"}) {
    auto s = conn->Exec(pragma);
    if (!s) return std::unexpected(s.error());
  }
  return conn;
}

Connection::~Connection() {
  // Statements go first: sqlite3_close refuses to close a connection that still has any.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Result<std::unique_ptr<Statement>> Connection::Prepare(const std::string& sql) {
  // Equal text shares one handle, so two live Statements with the same SQL would reset each other;
  // end one before preparing it again. Bind values rather than writing them into the text, as each
  // new text adds an entry that stays until the connection closes.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(SqliteError(db_, "prepare"));
    }
    it = cache_.emplace(sql, stmt).first;
  }
  return std::make_unique<Statement>(db_, it->second);
}

Status Connection::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    sqlite3_free(err);
    return std::unexpected(SqliteError(db_, "exec"));
  }
  return Ok();
}

// The setting stays with the connection even through the pool, so whoever turns waiting off turns
// it back on before the lease ends.
void Connection::WaitWhenBusy(bool wait) { sqlite3_busy_timeout(db_, wait ? kBusyWaitMs : 0); }

Status Connection::WaitForDiskOnCommit(bool wait) {
  // Back to what every connection does from its opening.
  static const std::string kWaits =
      "PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=" + std::to_string(kLogPagesBeforeCopy);
  // The order matters both ways: copying stops before syncing does, and syncing resumes before
  // copying, so no copy runs unsynced. Call it outside a transaction, where SQLite refuses to
  // change synchronous.
  return Exec(wait ? kWaits : "PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=OFF");
}

Result<std::uint32_t> Connection::DataVersion() {
  unsigned int version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    return std::unexpected(SqliteError(db_, "data version"));
  }
  return version;
}

std::int64_t Connection::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int Connection::Changes() const { return sqlite3_changes(db_); }

// ---- Pool ------------------------------------------------------------------------------

Pool::~Pool() = default;

Result<Pool::Lease> Pool::Acquire() {
  {
    // The lock covers only the idle list; opening a connection happens after its release, so a
    // slow open does not hold up other leases.
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  auto conn = Connection::Open(path_);
  if (!conn) return std::unexpected(conn.error());
  MapIndexOnce();
  return Lease(this, std::move(*conn));
}

void Pool::MapIndexOnce() {
  std::lock_guard lock(index_mu_);
  if (index_tried_) return;
  // Set before the attempt, so a failure is not retried for the life of the pool.
  index_tried_ = true;
  auto holder = Connection::Open(path_);
  if (!holder) return;  // stamps are not told; reads go through transactions
  {
    // A read sets the index up when no connection has yet.
    auto read = ReadTransaction::Begin(**holder);
    if (!read) return;
  }
  auto view = WalIndexView::Open(**holder);
  if (!view) return;
  index_holder_ = std::move(*holder);
  index_view_ = std::move(view);
  // Stored last, with release order, so that a reader in Stamp who sees the pointer also sees the
  // finished view. The view is not replaced afterwards, which keeps the bare pointer valid.
  index_.store(index_view_.get(), std::memory_order_release);
}

std::optional<Pool::Lease> Pool::AcquireIdle() {
  std::lock_guard lock(mu_);
  if (idle_.empty()) return std::nullopt;
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  return Lease(this, std::move(conn));
}

Pool::Lease::~Lease() {
  // Empty after a move or Discard.
  if (!conn_) return;
  // A connection left inside a transaction (a failure path) is not reused.
  if (!sqlite3_get_autocommit(conn_->raw())) return;
  std::lock_guard lock(pool_->mu_);
  // With 64 already idle the connection stays in the lease and closes with it, after the lock is
  // released.
  if (pool_->idle_.size() < kMaxIdle) pool_->idle_.push_back(std::move(conn_));
}

// ---- Transaction -----------------------------------------------------------------------

Result<Transaction> Transaction::Begin(Connection& conn) {
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at the
  // first write.
  auto s = conn.Exec("BEGIN IMMEDIATE");
  if (!s) return std::unexpected(s.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) (void)conn_->Exec("ROLLBACK");
}

Status Transaction::Commit() {
  auto s = conn_->Exec("COMMIT");
  if (!s) return s;
  // Cleared only on success, so after a failed commit the destructor still rolls back.
  conn_ = nullptr;
  return Ok();
}

Status Transaction::Savepoint() { return conn_->Exec("SAVEPOINT op"); }
Status Transaction::Release() { return conn_->Exec("RELEASE op"); }
Status Transaction::RollbackToSavepoint() {
  auto s = conn_->Exec("ROLLBACK TO op");
  if (!s) return s;
  // ROLLBACK TO undoes the changes but leaves the savepoint open; releasing it lets the next
  // operation reuse the name.
  return conn_->Exec("RELEASE op");
}

Result<ReadTransaction> ReadTransaction::Begin(Connection& conn) {
  // Reading the schema's version reads the file, which starts the read.
  static const std::string kStart = "PRAGMA schema_version";
  auto st = conn.Prepare(kStart);
  if (!st) return std::unexpected(st.error());
  // Stepped once and not to its end: the unfinished statement is what keeps the read open.
  auto row = (*st)->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row)
    return std::unexpected(
        Error("sqlite: the schema's version was not read", ErrorKind::kInternal));
  return ReadTransaction(std::move(*st));
}

// If operations 1 and 2 were released and 3 fails, this undoes 3 and commits 1 and 2. When the
// undo fails nothing is committed, and the destructor rolls back.
Status Transaction::CommitBeforeSavepoint() {
  auto s = RollbackToSavepoint();
  if (!s) return s;
  return Commit();
}

}  // namespace orv::platform::docstore::sqlite
