#pragma once
// Thin RAII layer over SQLite for the embedded engine: connections with the engine's
// settings (WAL, full sync, busy wait) and its SQL functions, a pool of them per database
// file, prepared statements and transactions.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/sqlite/wal_index.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orv::platform::docstore::sqlite {

// "name" quoted as an SQL identifier / a string literal.
std::string QuoteIdent(std::string_view name);
std::string QuoteLiteral(std::string_view text);

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();  // resets and clears bindings; the connection keeps the statement
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void BindBlob(int index, std::string_view bytes);  // 1-based; the bytes must outlive Step
  void BindText(int index, std::string_view text);
  void BindInt(int index, std::int64_t v);
  // SQLITE_ROW: true; SQLITE_DONE: false; anything else: the error.
  Result<bool> Step();
  std::int64_t ColumnInt(int i) const;
  std::string_view ColumnBlob(int i) const;
  std::string_view ColumnText(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  static constexpr int kBusyWaitMs = 30000;
  // Log pages after which a commit copies the log into the file (SQLite's default, which every
  // connection keeps from its opening).
  static constexpr int kLogPagesBeforeCopy = 1000;

  static Result<std::unique_ptr<Connection>> Open(const std::string& path);
  ~Connection();

  // A prepared statement, cached by its text for the life of the connection.
  Result<std::unique_ptr<Statement>> Prepare(const std::string& sql);
  Status Exec(const std::string& sql);
  // Whether a call that finds the database locked waits for the lock (up to kBusyWaitMs, as
  // every connection does from its opening) or fails at once, with ErrorKind::kTimeout.
  void WaitWhenBusy(bool wait);
  // Whether a commit returns only once the log is on the disk (as every connection does from
  // its opening) or at once. A commit that does not wait stays in the log in order: the next
  // commit that waits puts it on the disk with its own; a crash before then loses it. Nothing
  // is copied from the log into the file while commits do not wait (a copy that skipped its
  // wait could be lost once the log starts over); the next commit that waits catches up.
  Status WaitForDiskOnCommit(bool wait);
  std::int64_t LastInsertRowId() const;
  int Changes() const;
  // The version of the main database file as this connection sees it (SQLite's data
  // version): it changes with every change to the file, made through this connection or any
  // other of any process; those of others from this connection's next read transaction on.
  // Only its changes mean anything, and only for this connection: read it inside a
  // ReadTransaction.
  Result<std::uint32_t> DataVersion();
  // A number no other connection of this process has had.
  std::uint64_t serial() const { return serial_; }
  sqlite3* raw() { return db_; }

 private:
  explicit Connection(sqlite3* db);
  sqlite3* db_;
  std::uint64_t serial_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Connections of one database file; a lease returns its connection when it ends.
class Pool {
 public:
  // Idle connections kept for the next leases: as many as a busy server's handler threads
  // read with at once, so that its load does not close connections only to open them again
  // (each opening costs file calls, settings and fresh statements).
  static constexpr std::size_t kMaxIdle = 64;

  explicit Pool(std::string path) : path_(std::move(path)) {}
  ~Pool();

  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease();
    Lease(Lease&&) = default;
    Connection* operator->() { return conn_.get(); }
    Connection& operator*() { return *conn_; }
    // Closes the connection instead of handing it back to the pool.
    void Discard() { conn_.reset(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Result<Lease> Acquire();
  // An idle connection, or none: nothing is opened.
  std::optional<Lease> AcquireIdle();
  const std::string& path() const { return path_; }
  // The file's state as the index of its write-ahead log tells it (WalIndexView::Read), read
  // without a lock, a transaction or a system call: equal stamps mean that nothing was
  // committed in between. Nullopt when it cannot be told so (the index not mapped yet, which
  // the first connection the pool opens does, or not mappable; a write in progress).
  std::optional<WalStamp> Stamp() const {
    const WalIndexView* view = index_.load(std::memory_order_acquire);
    return view ? view->Read() : std::nullopt;
  }

 private:
  // Maps the index once, beside a connection of its own that keeps the index file from being
  // cut while the mapping lives (only the first connection of any process to open it cuts it).
  void MapIndexOnce();

  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex index_mu_;
  bool index_tried_ = false;
  // Declared in this order so that the view is unmapped before its connection closes.
  std::unique_ptr<Connection> index_holder_;
  std::unique_ptr<WalIndexView> index_view_;
  std::atomic<const WalIndexView*> index_{nullptr};
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when it ends uncommitted.
class Transaction {
 public:
  static Result<Transaction> Begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  ~Transaction();
  Status Commit();

  // Savepoints let an ordered batch keep the operations before a failing one.
  Status Savepoint();
  Status Release();
  Status RollbackToSavepoint();
  // Ends an ordered batch at its failing operation: undoes that one, commits the rest.
  Status CommitBeforeSavepoint();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// A read transaction around reads, started at once: the reads inside it see the one state of
// the file that Connection::DataVersion then tells. It is held by a kept statement stepped to
// its row (no SQL to parse per read): SQLite ends such a transaction when the last statement
// stepped on the connection is reset, so the statements stepped and reset while it lives read
// inside it. Not for writes.
class ReadTransaction {
 public:
  static Result<ReadTransaction> Begin(Connection& conn);

 private:
  explicit ReadTransaction(std::unique_ptr<Statement> held) : held_(std::move(held)) {}
  std::unique_ptr<Statement> held_;  // reset when it ends, which ends the transaction
};

// A failed SQLite call as an error ("sqlite: <message>"); constraint failures keep the
// message so that callers can name the index. A lock waited for in vain is kTimeout.
Error SqliteError(sqlite3* db, std::string_view what);
bool IsUniqueViolation(const Error& e);

}  // namespace orv::platform::docstore::sqlite
