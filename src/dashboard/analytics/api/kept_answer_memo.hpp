#pragma once
// The answers the I/O-thread check of the analytics routes found lately on one thread, by the
// request that asked: a request asked again (the same route, organisation and GET target,
// without a body) is answered with the answer found for it before, without reading its form
// and building its query and cache key anew, while the result cache holds the same rows for
// it and the configuration is the same snapshot. A request whose answer never comes from kept
// answers under that configuration (a query of the aggregates) is known as such, and turned
// down as quickly. Anything else finds nothing, and the check looks the answer up in full.
// One per thread; not for concurrent use.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/analytics/api/request_handling.hpp"
#include "dashboard/analytics/query.hpp"
#include "dashboard/analytics/slice.hpp"
#include "platform/http/message/message.hpp"

namespace orv::dashboard::analytics::api {

class KeptAnswerMemo {
 public:
  // A request's entry lies in one of kSets sets, chosen by its target, of kWays entries each:
  // a thread keeps what it found for up to kSets * kWays requests.
  static constexpr std::size_t kSets = 32;
  static constexpr std::size_t kWays = 4;

  KeptAnswerMemo();

  // What was found before for the request, when it still holds: the answer, or null when the
  // request is never answered from kept answers under this configuration. Nullopt: nothing
  // known.
  std::optional<std::shared_ptr<const HeldAnswer>> Find(const void* finder, std::string_view org,
                                                        const platform::http::Request& request,
                                                        const SliceSource& source);
  // Keeps what FindKeptAnswer found for the request and its query, an answer or `never` (the
  // oldest entry of the request's set leaves); requests that are not a GET without a body are
  // not kept.
  void Keep(const void* finder, std::string_view org, const platform::http::Request& request,
            const SliceSource& source, FoundAnswer found, Query query);

 private:
  struct Entry {
    std::size_t target_hash = 0;
    const void* finder = nullptr;  // null: unused
    std::string org;
    std::string target;
    std::shared_ptr<const config::Config> config;
    FoundAnswer found;
    Query query;  // for the log lines of the read it stands for
  };
  struct Set {
    std::array<Entry, kWays> ways;
    std::size_t next = 0;  // the way the next entry takes
  };
  static bool Memorable(const platform::http::Request& request);
  static std::size_t TargetHash(const platform::http::Request& request);

  std::vector<Set> sets_;
};

}  // namespace orv::dashboard::analytics::api
