// What a first touch of a fresh page costs on this machine, three ways:
//   fault     write one byte per page of a fresh anonymous mapping (one page fault each)
//   populate  madvise(MADV_POPULATE_WRITE) over the mapping, then the same writes
//   mapped    mmap(MAP_POPULATE), then the same writes
//   huge      madvise(MADV_HUGEPAGE) over a 2 MB-aligned mapping, then the same writes (one
//             fault per 2 MB where the kernel grants huge pages)
// Prints the median nanoseconds per page of each over several rounds, and the page faults the
// process took during each way's rounds (getrusage). On a virtual machine whose page tables
// the hypervisor shadows, a fault is an exit to the hypervisor; a populate call fills all the
// pages in one entry to the kernel. The unmapping after each round is not timed.
//
//   g++ -O2 -std=c++23 bench/startup/page_touch.cpp -o /tmp/page_touch
//   taskset -c 4 /tmp/page_touch [pages-per-round, default 256] [rounds, default 31]
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

long PageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

char* MapPages(std::size_t bytes, int extra_flags) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  return static_cast<char*>(p);
}

void TouchEachPage(char* p, std::size_t bytes, std::size_t page) {
  for (std::size_t at = 0; at < bytes; at += page) static_cast<volatile char*>(p)[at] = 1;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A mapping of `bytes` starting on a 2 MB boundary (the rest of the larger mapping is given
// back at once).
char* MapAlignedToHugePages(std::size_t bytes) {
  const std::size_t reserved = bytes + kHugePage;
  char* p = MapPages(reserved, 0);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  char* aligned = reinterpret_cast<char*>((at + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > p) ::munmap(p, static_cast<std::size_t>(aligned - p));
  const std::size_t tail = static_cast<std::size_t>(p + reserved - (aligned + bytes));
  if (tail > 0) ::munmap(aligned + bytes, tail);
  return aligned;
}

// One round: maps and touches (timed), returns the mapping to unmap (not timed).
struct Way {
  const char* name;
  std::function<char*(std::size_t bytes, std::size_t page)> round;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t pages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 31;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = pages * page;

  const Way ways[] = {
      {"fault",
       [](std::size_t n, std::size_t pg) {
         char* p = MapPages(n, 0);
         TouchEachPage(p, n, pg);
         return p;
       }},
      {"populate",
       [](std::size_t n, std::size_t pg) {
         char* p = MapPages(n, 0);
         if (::madvise(p, n, MADV_POPULATE_WRITE) != 0) {
           std::perror("madvise(MADV_POPULATE_WRITE)");
           std::exit(1);
         }
         TouchEachPage(p, n, pg);
         return p;
       }},
      {"mapped",
       [](std::size_t n, std::size_t pg) {
         char* p = MapPages(n, MAP_POPULATE);
         TouchEachPage(p, n, pg);
         return p;
       }},
      {"huge",
       [](std::size_t n, std::size_t pg) {
         char* p = MapAlignedToHugePages(n);
         ::madvise(p, n, MADV_HUGEPAGE);
         TouchEachPage(p, n, pg);
         return p;
       }},
  };

  std::printf("%zu pages of %zu bytes per round, %d rounds, ways in turn\n", pages, page, rounds);
  std::vector<std::vector<double>> per_page(std::size(ways));
  std::vector<long> faults(std::size(ways), 0);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      const long faults_before = PageFaults();
      const auto begun = std::chrono::steady_clock::now();
      char* mapped = ways[w].round(bytes, page);
      const std::chrono::duration<double, std::nano> took =
          std::chrono::steady_clock::now() - begun;
      faults[w] += PageFaults() - faults_before;
      ::munmap(mapped, bytes);
      per_page[w].push_back(took.count() / static_cast<double>(pages));
    }
  }
  for (std::size_t w = 0; w < std::size(ways); ++w) {
    auto& v = per_page[w];
    std::sort(v.begin(), v.end());
    std::printf("%-9s %8.0f ns per page (median; min %.0f, max %.0f)  %6.1f faults per round\n",
                ways[w].name, v[v.size() / 2], v.front(), v.back(),
                static_cast<double>(faults[w]) / rounds);
  }
  return 0;
}
