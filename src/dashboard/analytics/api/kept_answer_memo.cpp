#include "dashboard/analytics/api/kept_answer_memo.hpp"

namespace orv::dashboard::analytics::api {

bool KeptAnswerMemo::Memorable(const platform::http::Request& request) {
  return request.method == "GET" && request.body.empty();
}

std::shared_ptr<const HeldAnswer> KeptAnswerMemo::Find(const void* finder, std::string_view org,
                                                       const platform::http::Request& request,
                                                       const SliceSource& source) const {
  if (!Memorable(request) || !source.db || !source.cache) return nullptr;
  for (const Entry& entry : entries_) {
    if (entry.finder != finder || entry.target != request.target || entry.org != org ||
        entry.config != source.config) {
      continue;
    }
    // The same rows as then: a kept answer of an entry never changes. Other rows (or none):
    // a later entry may hold what was found for them.
    const std::shared_ptr<CachedRows> rows = source.cache->Find(entry.found.key);
    if (!rows || rows != entry.found.rows.lock()) continue;
    ChooseDataSource(entry.query, *source.config);  // what the read would have told the log
    return entry.found.held;
  }
  return nullptr;
}

void KeptAnswerMemo::Keep(const void* finder, std::string_view org,
                          const platform::http::Request& request, const SliceSource& source,
                          FoundAnswer found, Query query) {
  if (!Memorable(request)) return;
  entries_[next_] = Entry{finder,        std::string(org), request.target,
                          source.config, std::move(found), std::move(query)};
  next_ = (next_ + 1) % kSize;
}

}  // namespace orv::dashboard::analytics::api
