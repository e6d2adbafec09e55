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
//   if (auto docs = kept.Find(key, conn.serial(), version)) return docs;
//   return kept.Keep(key, conn.serial(), version, ReadAnew());
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::platform::docstore::sqlite {

class KeptFinds {
 public:
  using Docs = std::shared_ptr<const std::vector<std::string>>;

  // Connections remembered by one entry; when more join, the oldest are forgotten (they read
  // the find anew, and join again).
  static constexpr std::size_t kMaxReaders = 128;

  explicit KeptFinds(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The documents kept under `key` that `connection` found at `version`; else null.
  Docs Find(const std::string& key, std::uint64_t connection, std::uint32_t version);
  // Keeps `docs`, found by `connection` at `version`, under `key`, and answers them: as the
  // documents already kept when they are the same, else in place of those (least recently used
  // entries go first once the bytes pass the bound; an entry larger than a quarter of it is
  // answered but not kept).
  Docs Keep(const std::string& key, std::uint64_t connection, std::uint32_t version,
            std::vector<std::string> docs);

  // The bytes held (keys and documents).
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string key;
    Docs docs;
    std::size_t bytes = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> readers;  // connection, version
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
