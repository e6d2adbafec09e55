#pragma once
// A generation counter in Redis for something stored that others keep derived copies of (the
// API definitions, the policies): every server process raises it after each write has been
// stored, so a process keeping something derived can tell, with one GET, whether any process
// has changed the stored documents since. Raising it without a change only costs a refresh.
//
//   GenerationCounter policies("policies-generation", "policies", "the policy generation");
//   auto now = policies.Current();    // before reading the documents
//   ... read, keep what was derived together with *now ...
//   (void)policies.Raise();           // after every write
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::dashboard::services {

// What a reader compares: the shared counter and this process's own count of raises (which
// still moves when Redis cannot be reached, so this process never misses its own writes).
struct Generation {
  std::int64_t shared = 0;
  std::uint64_t local = 0;
  bool operator==(const Generation&) const = default;
};

class GenerationCounter {
 public:
  // `key` is under the session connection's prefix; `log_prefix` and `what` name the counter
  // in the line logged when a raise fails ("Could not raise <what>"). `also_raises`, when
  // given, is a counter of something derived from this one's documents and others: every
  // raise of this one raises it too, so no writer has to know of it.
  GenerationCounter(std::string key, std::string log_prefix, std::string what,
                    GenerationCounter* also_raises = nullptr)
      : key_(std::move(key)),
        log_prefix_(std::move(log_prefix)),
        what_(std::move(what)),
        also_raises_(also_raises) {}

  // Call after every stored change. A counter that did not exist (a new or emptied Redis)
  // starts again at a random value far from any earlier one, so a generation read before
  // cannot come round again. Failures are logged; the new shared value (of this counter) is
  // returned.
  Result<std::int64_t> Raise();

  // The generation now, read before reading the documents it stands for. A missing or not
  // yet started counter is raised first. An error means nothing kept may be trusted.
  Result<Generation> Current();

  // The generation from a read of the counter's key (FullKeyName) that the caller made after
  // it asked, along with other commands say. An error when the read failed or found no started
  // counter: the caller then asks Current().
  Result<Generation> FromRead(const Result<std::string>& read) const;

  const std::string& Key() const { return key_; }
  // The key's name as Redis knows it, with the session connection's prefix.
  std::string FullKeyName() const;

 private:
  std::string key_;
  std::string log_prefix_;
  std::string what_;
  GenerationCounter* also_raises_ = nullptr;
  std::atomic<std::uint64_t> local_raises_{0};
};

}  // namespace orv::dashboard::services
