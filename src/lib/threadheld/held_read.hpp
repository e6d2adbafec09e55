#pragma once
// A value a request reads ahead of a nested call of its own (served on the same thread while
// the request runs), held for the calling thread while the holder lives, so that the nested
// call takes it instead of reading it again. It is taken at most once, only under the key it
// was held for (an empty key for a value that belongs to no key), and what is not taken goes
// with the holder. A thread holds one value of each type at a time.
//
//   HeldRead<Session> held;                        // in the request, for the rest of it
//   held.Hold(token, session);                     // with what the request reads first
//   ... nested call: HeldRead<Session>::Take(token) gives it once, else nullopt
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orv::threadheld {

template <class Value>
class HeldRead {
 public:
  HeldRead() = default;
  ~HeldRead() { Drop(); }
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

  // Holds `value` under `key`, in place of anything held before.
  void Hold(std::string_view key, Value value) {
    Slot& slot = ThreadSlot();
    slot.key.assign(key);  // the key's room kept from one hold to the next
    slot.value.emplace(std::move(value));
  }
  // Holds nothing (a read that failed: the nested call reads for itself).
  void Drop() { ThreadSlot().value.reset(); }

  // The value this thread holds under `key`, handed over once; nullopt when none is.
  static std::optional<Value> Take(std::string_view key = {}) {
    Slot& slot = ThreadSlot();
    if (!slot.value || key != slot.key) return std::nullopt;
    std::optional<Value> taken(std::move(slot.value));
    slot.value.reset();
    return taken;
  }

 private:
  struct Slot {
    std::string key;
    std::optional<Value> value;
  };
  static Slot& ThreadSlot() {
    thread_local Slot slot;
    return slot;
  }
};

}  // namespace orv::threadheld
