/*
 * Picks the loop that serves each new connection and keeps a count of open ones per loop. Place
 * weighs the accepting loop against the least busy other one, raises the chosen count and returns
 * a handle that owns a LoopShare. When the last copy of the handle goes, on any thread, the
 * share's destructor lowers the count, so the counters are atomic.
 */
#include "platform/http/server/connection_spread.hpp"

#include <algorithm>

namespace orv::platform::http::detail {

struct ConnectionSpread::Counts {
  explicit Counts(std::size_t loops) : open(loops) {}
  std::vector<std::atomic<int>> open;
};

namespace {

// One connection's share of its loop: the loop kept alive, and the count taken back at the end.
struct LoopShare {
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<void> counts;
  std::atomic<int>* open = nullptr;

  LoopShare(std::shared_ptr<EventLoop> held, std::shared_ptr<void> owner, std::atomic<int>& count)
      : loop(std::move(held)), counts(std::move(owner)), open(&count) {}
  LoopShare(const LoopShare&) = delete;
  LoopShare& operator=(const LoopShare&) = delete;
  // This body runs before the members are destroyed, so `counts` still keeps alive the vector that
  // `open` points into.
  ~LoopShare() { open->fetch_sub(1, std::memory_order_relaxed); }
};

}  // namespace

ConnectionSpread::ConnectionSpread(std::size_t loops)
    : counts_(std::make_shared<Counts>(std::max<std::size_t>(loops, 1))) {}

ConnectionSpread::Placed ConnectionSpread::Place(
    std::size_t accepting, const std::vector<std::shared_ptr<EventLoop>>& loops) {
  auto& open = counts_->open;
  std::size_t chosen = accepting;
  const int kept = open[accepting].load(std::memory_order_relaxed);
  if (open.size() > 1) {
    // Equally busy loops take turns: the look starts one further each time.
    next_ = (next_ + 1) % open.size();
    int fewest = kept;  // open on the least busy other loop
    std::size_t least = accepting;
    for (std::size_t step = 0; step < open.size(); ++step) {
      const std::size_t i = (next_ + step) % open.size();
      if (i == accepting) continue;
      const int count = open[i].load(std::memory_order_relaxed);
      // The first other loop is taken whatever its count; after that a tie stays with the one met
      // first, which next_ rotates.
      if (least == accepting || count < fewest) {
        fewest = count;
        least = i;
      }
    }
    // With 1 open here and 0 elsewhere the connection stays; with 2 and 0 it moves.
    if (kept > fewest + 1) chosen = least;
  }
  open[chosen].fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<EventLoop>& loop = loops[chosen];
  auto share = std::make_shared<LoopShare>(loop, counts_, open[chosen]);
  // An aliasing pointer: it points to the loop but owns the share.
  return {chosen, std::shared_ptr<EventLoop>(share, loop.get())};
}

std::vector<int> ConnectionSpread::Open() const {
  std::vector<int> counts;
  for (const auto& count : counts_->open) counts.push_back(count.load(std::memory_order_relaxed));
  return counts;
}

}  // namespace orv::platform::http::detail
