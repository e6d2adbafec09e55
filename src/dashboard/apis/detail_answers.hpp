#pragma once
// The answer of GET /api/apis/<id>, kept beside the inputs that made it.
//
// The store is read on every request; a kept answer is given only when the stored document
// read now is byte for byte the one it was made of, in the same form (plain or graph), and the
// creation time reads the same in the server's local zone. A definition whose answer may depend
// on more than that (policy references, which allow_explicit_policy_id maps through the
// policies; stored keys that are logged as they are read) is never kept, so a change by any
// writer is in the next answer.
//
//   auto answer = DetailAnswer(org_id, api_id, graph);
//   if (!answer) ...;   // GetApiByID's error, logged as it logs it
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/errors/error.hpp"
#include "lib/record/object_id.hpp"

namespace orv::dashboard::apis {

// The JSON answer of the definition GetApiByID finds (object id in hex, else api id; within
// the organisation when not empty): the graph form with `graph`, else the plain form.
Result<std::shared_ptr<const std::string>> DetailAnswer(std::string_view org_id,
                                                        std::string_view api_id, bool graph);

// The answer DetailAnswer would give, when it is kept and the stored document is read without
// waiting (Collection::VisitBsonWithoutWaiting); else null, and nothing is logged: DetailAnswer
// answers such a request, and logs as it logs.
std::shared_ptr<const std::string> KeptDetailAnswer(std::string_view org_id,
                                                    std::string_view api_id, bool graph);

// Answers kept by request, least recently used first out once their bytes pass the bound.
class DetailAnswerMemo {
 public:
  explicit DetailAnswerMemo(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The answer kept under `key` when it was made of `stored` and its creation time (of the
  // object id it was kept with) still reads as it did (the local zone's offset at that time
  // is the same); else null.
  std::shared_ptr<const std::string> Find(std::string_view key, std::string_view stored) const;
  // The same for stored bytes that the store may hand out again as the same string while they
  // are unchanged (Collection::FindBsonSharedByIdWithoutWaiting): the string the entry was
  // last found with is told without comparing bytes; another one with the same bytes takes
  // its place.
  std::shared_ptr<const std::string> Find(std::string_view key,
                                          const std::shared_ptr<const std::string>& stored) const;
  // Keeps the answer made of `stored` under `key`, in place of what the key held;
  // `created_at_offset` is CreatedAtOffset(id) as read before the answer was made. An entry
  // larger than an eighth of the bound is not kept.
  void Keep(std::string_view key, std::string stored, const record::ObjectId& id,
            std::int64_t created_at_offset, std::shared_ptr<const std::string> answer);

  // The bytes held (keys, stored documents and answers).
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string key;
    mutable std::shared_ptr<const std::string> stored;  // replaced under mu_ by equal bytes
    record::ObjectId id;
    std::int64_t created_at_offset;
    std::shared_ptr<const std::string> answer;
    std::size_t bytes;  // of the key, the stored document and the answer
  };
  using Order = std::list<std::shared_ptr<const Entry>>;  // most recently used first

  // The entry under `key`, now the most recently used, with the stored bytes it holds now.
  std::shared_ptr<const Entry> Touch(std::string_view key,
                                     std::shared_ptr<const std::string>& stored) const;
  // The answer of `entry` when its creation time still reads as it did.
  static std::shared_ptr<const std::string> AnswerOf(const Entry& entry);
  void DropLocked(Order::iterator it);

  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  mutable Order order_;
  std::unordered_map<std::string_view, Order::iterator> by_key_;  // views into the entries
  std::size_t bytes_ = 0;
};

// The key DetailAnswer keeps an answer under: the request's organisation, id and form.
std::string DetailAnswerKey(std::string_view org_id, std::string_view api_id, bool graph);

}  // namespace orv::dashboard::apis
