#pragma once
// A value derived from stored documents (an answer's bytes, a page's data), kept for as long
// as the generation they were read at stands, and built by one read for all the requests that
// ask together (nodes all ask at once after a change is announced; portal pages come in
// bursts). A caller never gets bytes older than its call: the generation is read in a run that
// started after the caller asked, before the store is read.
//
// A caller that read the generation itself after it asked (along with other commands, say)
// passes it in: when it is the kept bytes' generation, they are handed out at once.
//
//   KeptAnswer<services::Generation, std::string> lists;
//   auto bytes = lists.Get(read_along,   // Result<Generation>; an error when none was read
//                          [] { return services::PolicyGeneration().Current(); },
//                          [] { return BuildFromStore(); });   // null when the store fails
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/errors/error.hpp"
#include "lib/joined/joined_run.hpp"

namespace orv::dashboard::services {

template <class Generation, class Value>
class KeptAnswer {
 public:
  using Bytes = std::shared_ptr<const Value>;

  // `read_by_caller` is the generation the caller read after it asked (an error when it read
  // none); `generation` tells the stored documents' generation now (an error: unknown, so
  // nothing kept is trusted and nothing is kept); `build` reads them and gives the bytes, null
  // on failure.
  Bytes Get(const Result<Generation>& read_by_caller,
            const std::function<Result<Generation>()>& generation,
            const std::function<Bytes()>& build) {
    if (read_by_caller) {
      std::lock_guard lock(kept_mu_);
      if (kept_ && kept_->generation == *read_by_caller) return kept_->bytes;
    }
    return *runs_.Get([&] { return Refresh(generation, build); });
  }

  // The bytes kept for exactly `generation`; null when none are. Reads and builds nothing.
  Bytes KeptAt(const Generation& generation) {
    std::lock_guard lock(kept_mu_);
    return kept_ && kept_->generation == generation ? kept_->bytes : nullptr;
  }

 private:
  // Runs one at a time (inside runs_), so it alone changes kept_.
  Bytes Refresh(const std::function<Result<Generation>()>& generation,
                const std::function<Bytes()>& build) {
    auto now = generation();
    {
      std::lock_guard lock(kept_mu_);
      if (now && kept_ && kept_->generation == *now) return kept_->bytes;
    }
    Bytes bytes = build();
    std::lock_guard lock(kept_mu_);
    if (now && bytes) {
      kept_ = Kept{.generation = *now, .bytes = bytes};
    } else {
      kept_.reset();
    }
    return bytes;
  }

  struct Kept {
    Generation generation;
    Bytes bytes;
  };
  lib::JoinedRun<Bytes> runs_;
  std::mutex kept_mu_;
  std::optional<Kept> kept_;
};

}  // namespace orv::dashboard::services
