/*
 * Gives the JSON answer for one definition, reusing an earlier answer while the stored bytes and
 * the creation time's zone offset still match. DetailAnswer reads the store first, then looks in
 * the memo, and only on a miss decodes the document, makes the answer and keeps it if it depends
 * on those bytes alone. KeptDetailAnswer takes just the lookup half and leaves every miss to the
 * caller. Both share one process-wide memo, whose list, map and byte count change together under
 * its mutex.
 */
#include "dashboard/apis/detail_answers.hpp"

#include <charconv>
#include <iterator>

#include "dashboard/apis/store_access.hpp"

namespace orv::dashboard::apis {
namespace {

// Room for the answers of a few hundred large definitions.
constexpr std::size_t kKeptBytes = 16 * 1024 * 1024;

DetailAnswerMemo& Memo() {
  // Built on first use, which the language makes safe when several threads arrive at once.
  static DetailAnswerMemo memo(kKeptBytes);
  return memo;
}

}  // namespace

namespace {

// DetailAnswerKey written over `key`.
void WriteDetailAnswerKey(std::string& key, std::string_view org_id, std::string_view api_id,
                          bool graph) {
  // The organisation's length first: no two requests share a key.
  char digits[24];
  // The form letter also ends the digits: "ab" with "c" gives "2pabc", "a" with "bc" gives
  // "1pabc", and an empty organisation with "1pid" gives "0p1pid".
  const auto end = std::to_chars(std::begin(digits), std::end(digits), org_id.size()).ptr;
  key.assign(digits, end);
  key.push_back(graph ? 'g' : 'p');
  key.append(org_id);
  key.append(api_id);
}

}  // namespace

std::string DetailAnswerKey(std::string_view org_id, std::string_view api_id, bool graph) {
  std::string key;
  WriteDetailAnswerKey(key, org_id, api_id, graph);
  return key;
}

std::shared_ptr<const DetailAnswerMemo::Entry> DetailAnswerMemo::Touch(
    std::string_view key, std::shared_ptr<const std::string>& stored) const {
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so the map needs no update.
  order_.splice(order_.begin(), order_, it->second);
  // Copied under the lock because Find may replace this pointer in a shared entry; the returned
  // entry stays alive even if it is dropped meanwhile.
  stored = (*it->second)->stored;
  return *it->second;
}

std::shared_ptr<const std::string> DetailAnswerMemo::AnswerOf(const Entry& entry) {
  if (CreatedAtOffset(entry.id) != entry.created_at_offset) return nullptr;
  return entry.answer;
}

std::shared_ptr<const std::string> DetailAnswerMemo::Find(std::string_view key,
                                                          std::string_view stored) const {
  std::shared_ptr<const std::string> kept;
  auto entry = Touch(key, kept);
  if (!entry || *kept != stored) return nullptr;
  return AnswerOf(*entry);
}

std::shared_ptr<const std::string> DetailAnswerMemo::Find(
    std::string_view key, const std::shared_ptr<const std::string>& stored) const {
  std::shared_ptr<const std::string> kept;
  auto entry = Touch(key, kept);
  if (!entry) return nullptr;
  if (kept != stored) {
    // Compared outside the lock: stored bytes never change.
    if (*kept != *stored) return nullptr;
    std::lock_guard lock(mu_);
    // Another thread may have swapped the string since Touch, so only the one just compared is
    // replaced. The bytes are equal, so the byte count still holds.
    if (entry->stored == kept) entry->stored = stored;
  }
  return AnswerOf(*entry);
}

void DetailAnswerMemo::Keep(std::string_view key, std::string stored, const record::ObjectId& id,
                            std::int64_t created_at_offset,
                            std::shared_ptr<const std::string> answer) {
  // Measured before `stored` is moved away; `answer` must not be null.
  const std::size_t size = key.size() + stored.size() + answer->size();
  auto entry = std::make_shared<const Entry>(
      Entry{.key = std::string(key),
            .stored = std::make_shared<const std::string>(std::move(stored)),
            .id = id,
            .created_at_offset = created_at_offset,
            .answer = std::move(answer),
            .bytes = size});
  std::lock_guard lock(mu_);
  // The old entry goes before the size check, so an answer too large to keep still removes the
  // outdated one. With a bound of 1600, a 201-byte entry is refused and a 200-byte one is kept.
  if (auto it = by_key_.find(key); it != by_key_.end()) DropLocked(it->second);
  if (size > max_bytes_ / 8) return;
  while (bytes_ + size > max_bytes_ && !order_.empty()) DropLocked(std::prev(order_.end()));
  order_.push_front(entry);
  // The map's key is a view into the entry's own string, not into the caller's `key`, which may be
  // gone after the call.
  by_key_.emplace(entry->key, order_.begin());
  bytes_ += size;
}

std::size_t DetailAnswerMemo::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

// Callers hold the mutex. The map entry must go before the list node, since its key views a string
// the node may be the last to own.
void DetailAnswerMemo::DropLocked(Order::iterator it) {
  bytes_ -= (*it)->bytes;
  by_key_.erase((*it)->key);
  order_.erase(it);
}

Result<std::shared_ptr<const std::string>> DetailAnswer(std::string_view org_id,
                                                        std::string_view api_id, bool graph) {
  DetailAnswerMemo& memo = Memo();
  const std::string key = DetailAnswerKey(org_id, api_id, graph);
  std::shared_ptr<const std::string> kept;
  std::string stored;
  auto read = VisitStoredByID(org_id, api_id, [&](std::string_view bytes) {
    kept = memo.Find(key, bytes);
    // Copied only on a miss, for the decoding that follows the visit; a hit costs no copy of the
    // document.
    if (!kept) stored = bytes;
  });
  if (!read) return std::unexpected(read.error());
  if (kept) return kept;

  ApiDefinition api;
  auto from_bytes_alone = LoadApiForm(org_id, api_id, stored, api);
  if (!from_bytes_alone) return std::unexpected(from_bytes_alone.error());
  api.TransformForGraphql = graph;
  // Read before the answer is made: a zone changed in between makes the entry miss, never
  // stand for an answer of the old zone.
  const std::int64_t created_at_offset = CreatedAtOffset(api.APIDefinition.Id);
  auto answer = std::make_shared<const std::string>(api.MarshalJSON());
  // When false, the answer is still returned but not kept, so the next request makes it anew.
  if (*from_bytes_alone) {
    memo.Keep(key, std::move(stored), api.APIDefinition.Id, created_at_offset, answer);
  }
  return answer;
}

std::shared_ptr<const std::string> KeptDetailAnswer(std::string_view org_id,
                                                    std::string_view api_id, bool graph) {
  // The bytes compared are those of the document the kept answer was made of, or not.
  auto stored = StoredToCompareWithoutWaiting(org_id, api_id);
  if (!stored) return nullptr;
  // Written over the thread's last key: no allocation once it has room.
  thread_local std::string key;
  WriteDetailAnswerKey(key, org_id, api_id, graph);
  return Memo().Find(key, stored);
}

}  // namespace orv::dashboard::apis
