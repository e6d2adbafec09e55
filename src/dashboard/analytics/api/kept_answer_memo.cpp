#include "dashboard/analytics/api/kept_answer_memo.hpp"

namespace orv::dashboard::analytics::api {

bool KeptAnswerMemo::Memorable(const platform::http::Request& request) {
  return std::string_view(request.method) == "GET" && request.body.empty();
}

std::optional<std::shared_ptr<const HeldAnswer>> KeptAnswerMemo::Find(
    const void* finder, std::string_view org, const platform::http::Request& request,
    const SliceSource& source) const {
  if (!Memorable(request) || !source.db || !source.cache) return std::nullopt;
  for (const Entry& entry : entries_) {
    if (entry.finder != finder || entry.target != request.target || entry.org != org ||
        entry.config != source.config) {
      continue;
    }
    if (!entry.found.held) return nullptr;  // never, while the configuration is the same
    // The same rows as then, still the cache's under their key: a kept answer of an entry
    // never changes. Rows let go (new ones, or none, under the key): a later entry may hold
    // what was found for them.
    const std::shared_ptr<const CachedRows> rows = entry.found.rows.lock();
    if (!rows || !source.cache->Holds(*rows)) continue;
    ChooseDataSource(entry.query, *source.config);  // what the read would have told the log
    return entry.found.held;
  }
  return std::nullopt;
}

void KeptAnswerMemo::Keep(const void* finder, std::string_view org,
                          const platform::http::Request& request, const SliceSource& source,
                          FoundAnswer found, Query query) {
  if (!Memorable(request) || (!found.held && !found.never)) return;
  entries_[next_] = Entry{finder,        std::string(org), request.target,
                          source.config, std::move(found), std::move(query)};
  next_ = (next_ + 1) % kSize;
}

}  // namespace orv::dashboard::analytics::api
