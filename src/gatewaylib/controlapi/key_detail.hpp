#pragma once
// The steps of a key read (GET "/keys/{keyName}") that the read waiting for Redis on a worker
// and the one on an I/O thread share: the refusal of a read by hash, the quota counters the
// answer shows, and the answer made of the session and the counters' values.
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::controlapi {

// A quota counter the answer shows: the key's own (`api_id` empty) or an access right's.
struct DetailCounter {
  std::string name;  // the raw Redis key
  std::string api_id;
};

// 400 for a read by hash without hash_keys; none otherwise.
std::optional<Answer> RefusedByHash(bool by_hash);

// The hash the key's counters are named after.
std::string CounterHash(const std::string& key_name, bool by_hash);

// The counters of the session (its policies applied), in the order they are read: the key's
// own quota ("quota-<hash>") unless it is unlimited, then that of each access right with a
// quota of its own ("quota-<hash>", or "quota-<scope>-<hash>" with an allowance scope).
std::vector<DetailCounter> DetailCounters(const user::SessionState& session,
                                          const std::string& hash);

// The 200 answer: the session with the remaining quotas that the counters' values (one each,
// in order; a counter that could not be read is logged) leave.
Answer DetailAnswer(user::SessionState& session, const std::string& key_name,
                    const std::vector<DetailCounter>& counters,
                    const std::vector<Result<std::string>>& values);

}  // namespace orv::gatewaylib::controlapi
