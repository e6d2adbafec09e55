#include "platform/docstore/sqlite/wal_index.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/docstore/sqlite/db.hpp"

namespace orv::platform::docstore::sqlite {
namespace {

constexpr std::size_t kCopyWords = kWalIndexHeaderWords / 2;
// Byte offset, within a copy, of the flag that the index is set up.
constexpr std::size_t kIsInitOffset = 12;

// The words of one copy, each read whole: a writer may be changing them meanwhile.
WalStamp LoadCopy(const std::uint32_t* copy) {
  WalStamp out;
  for (std::size_t i = 0; i < kCopyWords; ++i) {
    out.words[i] = __atomic_load_n(copy + i, __ATOMIC_RELAXED);
  }
  return out;
}

bool InWalMode(Connection& conn) {
  auto st = conn.Prepare("PRAGMA journal_mode");
  if (!st) return false;
  auto row = (*st)->Step();
  return row && *row && (*st)->ColumnText(0) == "wal";
}

}  // namespace

std::optional<WalStamp> ReadWalStamp(const std::uint32_t* header) {
  const WalStamp first = LoadCopy(header);
  // The first copy is read before the second (a writer writes them the other way round).
  std::atomic_thread_fence(std::memory_order_acquire);
  const WalStamp second = LoadCopy(header + kCopyWords);
  // And both before whatever the caller reads next (a read transaction begun after them sees
  // at least the state they tell).
  std::atomic_thread_fence(std::memory_order_acquire);
  if (first != second) return std::nullopt;
  unsigned char is_init = 0;
  std::memcpy(&is_init, reinterpret_cast<const unsigned char*>(first.words.data()) + kIsInitOffset,
              1);
  if (first.words[0] != kWalIndexVersion || is_init == 0) return std::nullopt;
  return first;
}

std::unique_ptr<WalIndexView> WalIndexView::Open(Connection& conn) {
  if (!InWalMode(conn)) return nullptr;
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  if (file == nullptr || *file == '\0') return nullptr;  // a memory or temporary database
  const std::string index = std::string(file) + "-shm";
  const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  constexpr std::size_t kLength = kWalIndexHeaderWords * sizeof(std::uint32_t);
  struct stat st {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= kLength) {
    mapped = ::mmap(nullptr, kLength, PROT_READ, MAP_SHARED, fd, 0);
  }
  ::close(fd);  // the mapping holds the file
  if (mapped == MAP_FAILED) return nullptr;
  return std::unique_ptr<WalIndexView>(
      new WalIndexView(static_cast<const std::uint32_t*>(mapped), kLength));
}

WalIndexView::~WalIndexView() {
  ::munmap(const_cast<std::uint32_t*>(header_), length_);
}

}  // namespace orv::platform::docstore::sqlite
