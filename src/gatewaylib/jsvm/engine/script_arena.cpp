#include "gatewaylib/jsvm/engine/script_arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orv::gatewaylib::jsvm {
namespace {

// Every block starts with an 8-byte header holding its size class; payloads stay 16-byte aligned
// (blocks start 8 bytes before a multiple of 16 and their sizes are multiples of 16). Every
// byte of the image is copied back before each run, so the header is kept as small as the
// alignment allows.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kAlign = 16;
// Sizes (header included) up to 512 bytes go in 16-byte steps, larger ones in four steps per
// doubling, so a block wastes at most a quarter of its size.
constexpr std::size_t kSmallClasses = 32;
constexpr std::size_t kSmallLimit = kSmallClasses * kAlign;  // 512
constexpr unsigned kFirstLargeShift = 9;                     // 2^9 = 512
constexpr std::size_t kClassCount = kSmallClasses + 4 * (64 - kFirstLargeShift);

std::size_t ClassOf(std::size_t total) {
  if (total <= kSmallLimit) return (total + kAlign - 1) / kAlign - 1;
  unsigned shift = std::bit_width(total - 1) - 1;  // 2^shift < total <= 2^(shift+1)
  std::size_t step = std::size_t{1} << (shift - 2);
  std::size_t quarter = (total - 1 - (std::size_t{1} << shift)) / step;
  return kSmallClasses + (shift - kFirstLargeShift) * 4 + quarter;
}

std::size_t ClassSize(std::size_t size_class) {
  if (size_class < kSmallClasses) return (size_class + 1) * kAlign;
  unsigned shift = kFirstLargeShift + static_cast<unsigned>((size_class - kSmallClasses) / 4);
  std::size_t quarter = (size_class - kSmallClasses) % 4;
  return (std::size_t{1} << shift) + (quarter + 1) * (std::size_t{1} << (shift - 2));
}

struct BlockHeader {
  std::uint64_t size_class;
};
static_assert(sizeof(BlockHeader) == kHeader);

BlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kHeader);
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Free insides shorter than this are copied with their neighbours: a copy call of its own
// would cost more than the bytes.
constexpr std::size_t kShortestSkipped = 256;

}  // namespace

// Lives at the region's start, so saving the used bytes saves it too.
struct ScriptArena::State {
  std::size_t top;  // offset of the first byte never handed out
  void* free_lists[kClassCount];
};

ScriptArena::ScriptArena(char* base, std::size_t capacity) : base_(base), capacity_(capacity) {
  auto* s = new (base_) State{};
  s->top = RoundUp(sizeof(State) + kHeader, kAlign) - kHeader;
}

ScriptArena::~ScriptArena() { munmap(base_, capacity_); }

Result<std::unique_ptr<ScriptArena>> ScriptArena::Reserve(std::size_t capacity) {
  capacity = RoundUp(std::max(capacity, sizeof(State) + kHeader), PageSize());
  void* base = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    return Fail(std::string("cannot reserve a script heap: ") + std::strerror(errno),
                ErrorKind::kExhausted);
  }
  return std::unique_ptr<ScriptArena>(new ScriptArena(static_cast<char*>(base), capacity));
}

ScriptArena::State& ScriptArena::state() const { return *reinterpret_cast<State*>(base_); }

void* ScriptArena::Allocate(std::size_t size) {
  if (size == 0) return nullptr;
  if (size > capacity_) {
    refused_ = true;
    return nullptr;
  }
  std::size_t size_class = ClassOf(size + kHeader);
  State& s = state();
  void* block = s.free_lists[size_class];
  if (block != nullptr) {
    std::memcpy(&s.free_lists[size_class], block, sizeof(void*));
    return block;
  }
  std::size_t bytes = ClassSize(size_class);
  if (bytes > capacity_ - s.top) {
    refused_ = true;
    return nullptr;
  }
  auto* header = reinterpret_cast<BlockHeader*>(base_ + s.top);
  s.top += bytes;
  header->size_class = size_class;
  return reinterpret_cast<char*>(header) + kHeader;
}

void ScriptArena::Free(void* block) {
  if (block == nullptr) return;
  State& s = state();
  std::size_t size_class = HeaderOf(block)->size_class;
  std::memcpy(block, &s.free_lists[size_class], sizeof(void*));
  s.free_lists[size_class] = block;
}

void* ScriptArena::Reallocate(void* block, std::size_t size) {
  if (block == nullptr) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  std::size_t room = ClassSize(HeaderOf(block)->size_class) - kHeader;
  if (size <= room) return block;
  void* grown = Allocate(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, room);
  Free(block);
  return grown;
}

std::size_t ScriptArena::UsedBytes() const { return state().top; }

void ScriptArena::Save() {
  image_size_ = state().top;
  image_ = std::make_unique_for_overwrite<char[]>(image_size_);
  std::memcpy(image_.get(), base_, image_size_);
  // The insides of the free blocks, past each one's link to the next: what Restore skips.
  std::vector<Span> skipped;
  const State& s = state();
  for (std::size_t size_class = 0; size_class < kClassCount; ++size_class) {
    const std::size_t inside = ClassSize(size_class) - kHeader - sizeof(void*);
    if (inside < kShortestSkipped) continue;
    for (void* block = s.free_lists[size_class]; block != nullptr;
         std::memcpy(&block, block, sizeof(void*))) {
      skipped.push_back({static_cast<std::size_t>(static_cast<char*>(block) - base_) +
                             sizeof(void*),
                         inside});
    }
  }
  std::sort(skipped.begin(), skipped.end(),
            [](const Span& a, const Span& b) { return a.offset < b.offset; });
  restored_.clear();
  std::size_t from = 0;
  for (const Span& free_inside : skipped) {
    if (free_inside.offset > from) restored_.push_back({from, free_inside.offset - from});
    from = free_inside.offset + free_inside.size;
  }
  if (image_size_ > from) restored_.push_back({from, image_size_ - from});
}

std::size_t ScriptArena::RestoredBytes() const {
  std::size_t bytes = 0;
  for (const Span& span : restored_) bytes += span.size;
  return bytes;
}

void ScriptArena::ReleaseExcess() {
  if (released_) return;
  released_ = true;
  std::size_t from = RoundUp(image_size_, PageSize());
  std::size_t to = RoundUp(state().top, PageSize());
  if (to > from && to - from > kReleaseThreshold) {
    // The pages read as zero when touched again; the allocator's state does not rely on them.
    madvise(base_ + from, to - from, MADV_DONTNEED);
  }
}

void ScriptArena::Restore() {
  if (image_ == nullptr) return;
  ReleaseExcess();
  for (const Span& span : restored_) {
    std::memcpy(base_ + span.offset, image_.get() + span.offset, span.size);
  }
  refused_ = false;
  released_ = false;
}

std::size_t ScriptArena::ResidentBytes() const {
  std::size_t pages = capacity_ / PageSize();
  std::vector<unsigned char> in_core(pages);
  if (mincore(base_, capacity_, in_core.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(in_core.begin(), in_core.end(),
                                                [](unsigned char c) { return (c & 1) != 0; })) *
         PageSize();
}

}  // namespace orv::gatewaylib::jsvm
