#pragma once
// Internal to platform/http: which I/O thread serves each connection a listener takes. One loop
// watches the listening socket, so that a new connection wakes one thread, not every one; the
// connections it takes are spread over the loops by how many each has open. The loop is chosen
// when the listener is asked for the next connection (which is accepted straight into that
// loop's context) and counts it from then on. The accepting loop keeps a connection while it
// has at most one more open than the least busy loop, since keeping it costs no hand-over (a
// wake-up of another thread): a client that opens a connection per request, whose last one the
// loop has not yet seen closing, stays there; connections held open reach every loop.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/http/server/event_loop.hpp"

namespace orv::platform::http::detail {

class ConnectionSpread {
 public:
  explicit ConnectionSpread(std::size_t loops);

  // Where a connection taken on loop `accepting` is served: the loop's index among `loops` (the
  // loops the spread was made for, in the same order) and the connection's handle of it, which
  // shares the loop's ownership; the connection counts as open there until the handle's last
  // copy has gone (on any thread). Only the accepting thread calls it.
  struct Placed {
    std::size_t index = 0;
    std::shared_ptr<EventLoop> loop;
  };
  Placed Place(std::size_t accepting, const std::vector<std::shared_ptr<EventLoop>>& loops);

  // The connections counted on each loop now.
  std::vector<int> Open() const;

 private:
  struct Counts;
  std::shared_ptr<Counts> counts_;  // shared with every handle: a connection may outlive us
  std::size_t next_ = 0;            // where the look for the least busy loop starts
};

}  // namespace orv::platform::http::detail
