#pragma once
// The steps of SessionManager's reads and writes of key sessions that its blocking calls and
// their pipelined forms (pipelined_sessions.hpp) share. For the session folder's own files.
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/notify/notification.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::session {

// The hash a key's cache entry and counters go by.
std::string KeyHashOf(const std::string& key, bool hashed);
// The notice that tells the other nodes to drop the key from their caches.
notify::Notification KeySpaceNotification(const std::string& key, bool hashed);

// The forms a key not named by the organisation is read under: its prefixed form, then as
// given.
std::vector<std::string> KeyForms(const std::string& org_id, const std::string& key);
// The first of the forms' values that is not empty; `found_under`, when given, gets its form.
Result<std::string> FirstFound(const std::vector<std::string>& forms,
                               const Result<std::vector<std::string>>& values,
                               std::string* found_under);
// The session read under the key, as SessionDetail answers it (a failure logged).
std::optional<user::SessionState> DetailOf(const std::string& key,
                                           const Result<std::string>& value);

// The counters ResetQuota removes (logged as reset): the key's rate-limit block, its quota,
// and its quota under every access right's allowance scope.
std::vector<std::string> QuotaCounters(const std::string& key, const user::SessionState& session,
                                       bool hashed);

}  // namespace orv::gatewaylib::session
