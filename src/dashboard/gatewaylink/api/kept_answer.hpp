#pragma once
// An answer's bytes built from stored documents, kept for as long as the generation they were
// read at stands, and built by one read for all the requests that ask together (nodes all ask
// at once after a change is announced). A caller never gets bytes older than its call: the
// generation is read in a run that started after the caller asked, before the store is read.
//
//   KeptAnswer<services::Generation> lists;
//   auto bytes = lists.Get([] { return services::PolicyGeneration().Current(); },
//                          [] { return BuildFromStore(); });   // null when the store fails
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors/error.hpp"
#include "lib/joined/joined_run.hpp"

namespace orv::dashboard::gatewaylink::api {

template <class Generation>
class KeptAnswer {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  // `generation` tells the stored documents' generation now (an error: unknown, so nothing
  // kept is trusted and nothing is kept); `build` reads them and gives the bytes, null on
  // failure.
  Bytes Get(const std::function<Result<Generation>()>& generation,
            const std::function<Bytes()>& build) {
    return *runs_.Get([&] { return Refresh(generation, build); });
  }

 private:
  // Runs one at a time (inside runs_), so it alone uses kept_.
  Bytes Refresh(const std::function<Result<Generation>()>& generation,
                const std::function<Bytes()>& build) {
    auto now = generation();
    if (now && kept_ && kept_->generation == *now) return kept_->bytes;
    Bytes bytes = build();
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
  std::optional<Kept> kept_;
};

}  // namespace orv::dashboard::gatewaylink::api
