#pragma once
// Whether a database file has changed, told by the shared index of its write-ahead log without
// a transaction, a lock or a system call: the index's file ("<database>-shm") is mapped
// read-only and its header read as it stands.
//
// In WAL mode every commit, by any connection of any process, rewrites the index header: two
// copies of 48 bytes at the start of the file (format version, a change counter, whether the
// index is set up, page size, last valid frame, page count, frame checksums, salts, header
// checksums), in native byte order. A writer writes the second copy first; a reader reads the
// first copy first, so that two equal copies are one whole header. Equal stamps read at two
// times mean that no transaction committed in between; a restart of the log or a recovery of
// the index rewrites the header too, so they only make stamps differ.
//
//   auto view = WalIndexView::Open(conn);  // lives no longer than `conn` stays open
//   if (auto stamp = view ? view->Read() : std::nullopt) ...
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace orv::platform::docstore::sqlite {

class Connection;

// One copy of the index header, word for word.
struct WalStamp {
  std::array<std::uint32_t, 12> words{};
  friend bool operator==(const WalStamp&, const WalStamp&) = default;
};

// The header's two copies, 24 words, at the start of the index.
inline constexpr std::size_t kWalIndexHeaderWords = 24;
// The header format this reading knows (its first word).
inline constexpr std::uint32_t kWalIndexVersion = 3007000;

// The stamp of the header at `header` (kWalIndexHeaderWords words, which another thread or
// process may be writing): the first copy, when the second reads the same after it, the index
// is set up and its format is kWalIndexVersion; else nullopt (a write in progress, an index not
// set up yet, another format).
std::optional<WalStamp> ReadWalStamp(const std::uint32_t* header);

class WalIndexView {
 public:
  // The view of the index of the file `conn` has open in WAL mode; null when there is none to
  // map (a memory database, another journal mode, an index file shorter than the header, or a
  // failed open or mapping). The index file is cut only by the first connection of any process
  // to open it: the view must end before `conn` closes.
  static std::unique_ptr<WalIndexView> Open(Connection& conn);
  ~WalIndexView();
  WalIndexView(const WalIndexView&) = delete;
  WalIndexView& operator=(const WalIndexView&) = delete;

  std::optional<WalStamp> Read() const { return ReadWalStamp(header_); }

 private:
  WalIndexView(const std::uint32_t* header, std::size_t length)
      : header_(header), length_(length) {}
  const std::uint32_t* header_;
  std::size_t length_;  // of the mapping
};

}  // namespace orv::platform::docstore::sqlite
