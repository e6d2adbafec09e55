#pragma once
// Answers of finds (the stored bytes of the documents found) kept by the embedded engine for as
// long as the file they were read from has not changed, as each connection sees it.
//
// A connection's data version (Connection::DataVersion) changes with every change to the file,
// but one connection's version says nothing about another's. So an entry holds the versions at
// which connections found its documents: a connection at one of them is answered with them; a
// connection that reads the find anew (a change, or a connection that never read it) and finds
// the same documents joins the entry, which keeps one copy.
//
// An entry also holds a state of the file in which its documents are the answer, as the index
// of the write-ahead log stamps it (Pool::Stamp): the stamp read before the read transaction
// that found them, or found them unchanged, began. That transaction saw at least that state,
// so while the file's stamp is still the same its documents are the answer, with no
// transaction at all (a commit between the stamp and the transaction only makes it miss).
//
//   const auto stamp = pool.Stamp();  // before the read transaction
//   if (auto docs = kept.FindAt(key, stamp)) return docs;
//   ... begin the read transaction ...
//   if (auto docs = kept.Find(key, conn.serial(), version, stamp)) return docs;
//   return kept.Keep(key, conn.serial(), version, ReadAnew(), stamp);
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/docstore/sqlite/wal_index.hpp"

namespace orv::platform::docstore::sqlite {

class KeptFinds {
 public:
  using Docs = std::shared_ptr<const std::vector<std::string>>;

  // Connections remembered by one entry; when more join, the oldest are forgotten (they read
  // the find anew, and join again).
  static constexpr std::size_t kMaxReaders = 128;

  explicit KeptFinds(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The documents kept under `key` for the state of the file `stamp` tells; else null (also
  // without a stamp).
  Docs FindAt(const std::string& key, const std::optional<WalStamp>& stamp);
  // The documents kept under `key` that `connection` found at `version`; else null. With
  // `stamp` (read before the connection's read transaction began), the entry holds it from now.
  Docs Find(const std::string& key, std::uint64_t connection, std::uint32_t version,
            const std::optional<WalStamp>& stamp = std::nullopt);
  // Keeps `docs`, found by `connection` at `version`, under `key`, and answers them: as the
  // documents already kept when they are the same (which then hold `stamp`, when there is
  // one), else in place of those, with `stamp` (least recently used entries go first once the
  // bytes pass the bound; an entry larger than a quarter of it is answered but not kept).
  Docs Keep(const std::string& key, std::uint64_t connection, std::uint32_t version,
            std::vector<std::string> docs, const std::optional<WalStamp>& stamp = std::nullopt);

  // The bytes held (keys and documents).
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string key;
    Docs docs;
    std::size_t bytes = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> readers;  // connection, version
    std::optional<WalStamp> stamp;  // a state of the file in which `docs` are the answer
  };
  using Order = std::list<Entry>;  // most recently used first

  static void RememberLocked(Entry& entry, std::uint64_t connection, std::uint32_t version);
  void DropLocked(Order::iterator it);

  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> by_key_;
  std::size_t bytes_ = 0;
};

}  // namespace orv::platform::docstore::sqlite
