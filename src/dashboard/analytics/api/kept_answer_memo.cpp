#include "dashboard/analytics/api/kept_answer_memo.hpp"

#include <functional>

namespace orv::dashboard::analytics::api {

KeptAnswerMemo::KeptAnswerMemo() : sets_(kSets) {}

std::size_t KeptAnswerMemo::TargetHash(const platform::http::Request& request) {
  return std::hash<std::string_view>{}(request.target);
}

bool KeptAnswerMemo::Memorable(const platform::http::Request& request) {
  return std::string_view(request.method) == "GET" && request.body.empty();
}

std::optional<std::shared_ptr<const HeldAnswer>> KeptAnswerMemo::Find(
    const void* finder, std::string_view org, const platform::http::Request& request,
    const SliceSource& source) {
  if (!Memorable(request) || !source.cache) return std::nullopt;
  const std::size_t hash = TargetHash(request);
  for (Entry& entry : sets_[hash % kSets].ways) {
    if (entry.target_hash != hash || entry.finder != finder || entry.target != request.target ||
        entry.org != org || entry.config != source.config) {
      continue;
    }
    if (!entry.found.held) return nullptr;  // never, while the configuration is the same
    // The same rows as then, still the cache's under their key: a kept answer of an entry
    // never changes. Rows let go (new ones, or none, under the key): the entry is of no more
    // use, and does not keep its answer alive; a later entry may hold what was found for them.
    const std::shared_ptr<const CachedRows> rows = entry.found.rows.lock();
    if (!rows || !source.cache->Holds(*rows)) {
      entry = Entry{};
      continue;
    }
    ChooseDataSource(entry.query, *source.config);  // what the read would have told the log
    return entry.found.held;
  }
  return std::nullopt;
}

void KeptAnswerMemo::Keep(const void* finder, std::string_view org,
                          const platform::http::Request& request, const SliceSource& source,
                          FoundAnswer found, Query query) {
  if (!Memorable(request) || (!found.held && !found.never)) return;
  const std::size_t hash = TargetHash(request);
  Set& set = sets_[hash % kSets];
  set.ways[set.next] = Entry{hash,          finder,           std::string(org), request.target,
                             source.config, std::move(found), std::move(query)};
  set.next = (set.next + 1) % kWays;
}

}  // namespace orv::dashboard::analytics::api
