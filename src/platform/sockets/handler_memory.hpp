#pragma once
// Room for the completion handler of a step that an owner starts again and again, one at a
// time (a connection's next read, its next posted turn), so that starting it allocates nothing.
//
// The event loop keeps one freed handler block per thread for the next one to take; a
// connection whose read is waiting while its requests' reads, writes and posted steps come and
// go finds that block taken or too small, and allocates. A handler given its own room here
// keeps it:
//
//   sockets::HandlerMemory read_memory;  // in the owner, alive while its handlers are
//   socket.async_read_some(buffer, sockets::UsingMemory(read_memory, [self](auto ec, auto n) {
//     ...
//   }));
//
// A second handler started while the first is still alive, or one larger than the room, takes
// memory from the heap as before. The owner must outlive its handlers; a handler may be the
// last to hold it: an operation moves its handler out and gives the room back before that
// handler is destroyed, also when the event loop is destroyed with the operation queued (the
// loop's own operations and DrainingSocket's alike). Memory the handler does not keep alive
// (a room in an object another step owns) has no such guarantee.
// Not thread-safe: one owner's handlers run on one thread.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace orv::platform::sockets {

class HandlerMemory {
 public:
  HandlerMemory() = default;
  HandlerMemory(const HandlerMemory&) = delete;
  HandlerMemory& operator=(const HandlerMemory&) = delete;

  void* Allocate(std::size_t size) {
    if (!in_use_ && size <= sizeof(room_)) {
      in_use_ = true;
      return room_;
    }
    return ::operator new(size);
  }

  void Deallocate(void* pointer) {
    if (pointer == room_) {
      in_use_ = false;
      return;
    }
    ::operator delete(pointer);
  }

  // Whether the room is given to a handler now (tests).
  bool InUse() const { return in_use_; }

 private:
  // Enough for an HTTP answer's gather write (three buffers through async_write: 280 bytes
  // with Boost 1.74), the largest step given a room.
  static constexpr std::size_t kRoom = 384;
  alignas(std::max_align_t) unsigned char room_[kRoom];
  bool in_use_ = false;
};

// The allocator the event loop finds on a handler wrapped by UsingMemory.
template <class T>
class HandlerAllocator {
 public:
  using value_type = T;

  explicit HandlerAllocator(HandlerMemory& memory) noexcept : memory_(&memory) {}
  template <class U>
  HandlerAllocator(const HandlerAllocator<U>& other) noexcept : memory_(other.memory_) {}

  T* allocate(std::size_t n) { return static_cast<T*>(memory_->Allocate(sizeof(T) * n)); }
  void deallocate(T* pointer, std::size_t) { memory_->Deallocate(pointer); }

  template <class U>
  bool operator==(const HandlerAllocator<U>& other) const noexcept {
    return memory_ == other.memory_;
  }

 private:
  template <class>
  friend class HandlerAllocator;
  HandlerMemory* memory_;
};

template <class Handler>
class HandlerInMemory {
 public:
  using allocator_type = HandlerAllocator<Handler>;

  HandlerInMemory(HandlerMemory& memory, Handler handler)
      : memory_(&memory), handler_(std::move(handler)) {}

  allocator_type get_allocator() const noexcept { return allocator_type(*memory_); }

  template <class... Args>
  void operator()(Args&&... args) {
    handler_(std::forward<Args>(args)...);
  }

 private:
  HandlerMemory* memory_;
  Handler handler_;
};

template <class Handler>
HandlerInMemory<std::decay_t<Handler>> UsingMemory(HandlerMemory& memory, Handler&& handler) {
  return HandlerInMemory<std::decay_t<Handler>>(memory, std::forward<Handler>(handler));
}

}  // namespace orv::platform::sockets
