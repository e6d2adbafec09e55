/*
 * Caches query answers in a list ordered by recent use, with a map from key to list position, both
 * guarded by one mutex. A lookup succeeds by file stamp alone, or by a connection and version
 * already recorded on the entry. After a miss on both, the caller reads anew and hands the result
 * to Keep, which joins the matching entry or replaces it.
 */
#include "platform/docstore/sqlite/kept_finds.hpp"

#include <algorithm>

namespace orv::platform::docstore::sqlite {

KeptFinds::Docs KeptFinds::FindAt(const std::string& key, const std::optional<WalStamp>& stamp) {
  if (!stamp) return nullptr;
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end() || it->second->stamp != stamp) return nullptr;
  // Splicing relinks the node without copying it, so the iterators in by_key_ stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->docs;
}

KeptFinds::Docs KeptFinds::Find(const std::string& key, std::uint64_t connection,
                                std::uint32_t version, const std::optional<WalStamp>& stamp) {
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  const auto& readers = it->second->readers;
  const bool read_there = std::any_of(readers.begin(), readers.end(), [&](const auto& r) {
    return r.first == connection && r.second == version;
  });
  if (!read_there) return nullptr;
  if (stamp) it->second->stamp = stamp;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->docs;
}

KeptFinds::Docs KeptFinds::Keep(const std::string& key, std::uint64_t connection,
                                std::uint32_t version, std::vector<std::string> docs,
                                const std::optional<WalStamp>& stamp) {
  Docs held;
  {
    std::lock_guard lock(mu_);
    if (auto it = by_key_.find(key); it != by_key_.end()) held = it->second->docs;
  }
  // Compared outside the lock: the kept documents never change.
  if (held && *held == docs) {
    std::lock_guard lock(mu_);
    auto it = by_key_.find(key);
    // The lock was released for the comparison, so the entry may have been dropped or replaced;
    // the same pointer proves it is still the one compared.
    if (it != by_key_.end() && it->second->docs == held) {
      RememberLocked(*it->second, connection, version);
      if (stamp) it->second->stamp = stamp;
      order_.splice(order_.begin(), order_, it->second);
    }
    return held;
  }
  std::size_t size = key.size();
  for (const auto& d : docs) size += d.size();
  Docs made = std::make_shared<const std::vector<std::string>>(std::move(docs));
  std::lock_guard lock(mu_);
  // Dropped before the size test, so an answer too large to keep still displaces the outdated one.
  // With a bound of 1000 bytes, 250 is kept and 251 is only returned.
  if (auto it = by_key_.find(key); it != by_key_.end()) DropLocked(it->second);
  if (size > max_bytes_ / 4) return made;
  while (bytes_ + size > max_bytes_ && !order_.empty()) DropLocked(std::prev(order_.end()));
  order_.push_front(Entry{.key = key, .docs = made, .bytes = size, .readers = {}, .stamp = stamp});
  RememberLocked(order_.front(), connection, version);
  by_key_.emplace(key, order_.begin());
  bytes_ += size;
  return made;
}

std::size_t KeptFinds::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void KeptFinds::RememberLocked(Entry& entry, std::uint64_t connection, std::uint32_t version) {
  auto& readers = entry.readers;
  // A connection is at one version at a time: its earlier one is replaced.
  std::erase_if(readers, [&](const auto& r) { return r.first == connection; });
  // New readers go to the back, so the front is the one recorded longest ago.
  if (readers.size() >= kMaxReaders) readers.erase(readers.begin());
  readers.emplace_back(connection, version);
}

void KeptFinds::DropLocked(Order::iterator it) {
  bytes_ -= it->bytes;
  // The key lives in the list node, so the map entry goes first.
  by_key_.erase(it->key);
  order_.erase(it);
}

}  // namespace orv::platform::docstore::sqlite
