#pragma once
// Background work per organisation, kept in order for each: a few threads, an organisation's
// work always on the same one (its strand), each with a bounded queue, so that a busy
// organisation costs queued tasks, never threads. The organisation monitor's off-thread
// verdicts run here, and their last verdict per organisation is kept beside them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orv::gatewaylib::middleware::ratelimit {

class OrgStrands {
 public:
  OrgStrands(std::size_t threads, std::size_t queue_limit);
  ~OrgStrands();  // runs what is queued, then joins
  OrgStrands(const OrgStrands&) = delete;
  OrgStrands& operator=(const OrgStrands&) = delete;

  // False (nothing run) when the organisation's strand has `queue_limit` tasks waiting.
  bool Post(const std::string& org_id, std::function<void()> work);
  // Waits until every task posted so far has run (tests).
  void Drain();

 private:
  struct Strand {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool running = false;
    bool stopping = false;
    std::thread thread;
  };
  static void Run(Strand& strand);

  std::size_t queue_limit_;
  std::vector<std::unique_ptr<Strand>> strands_;
};

// The last verdict per organisation: true when it let the organisation in.
class OrgVerdicts {
 public:
  std::optional<bool> Last(const std::string& org_id) const;
  void Set(const std::string& org_id, bool active);

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, bool> active_;
};

// The process's: 4 strands of up to 10000 waiting tasks each, and their verdicts.
OrgStrands& OrgVerdictStrands();
OrgVerdicts& OrgActiveVerdicts();

}  // namespace orv::gatewaylib::middleware::ratelimit
