#pragma once
// POST "/keys/create" (a new key named by the node) and POST "/keys/preview" (a record with
// its policies applied, nothing stored).
#include <string>

#include "gatewaylib/controlapi/reply.hpp"
#include "gatewaylib/controlapi/services.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::controlapi {

void CreateKeyHandler(const NodeServices& services, platform::http::Request& request,
                      platform::http::Response& response);

// The steps of a creation that the one waiting for Redis on a worker and the one on an I/O
// thread (keys_io_thread.hpp) share, in their order:
// the body decoded into the new record; false when it does not decode (logged), answered with
// Unmarshalling();
bool DecodeNewKey(const platform::http::Request& request, user::SessionState& session);
Answer Unmarshalling();
// a fresh key of the record's organisation (and the record's HMAC secret when it asks for one);
std::string NameNewKey(user::SessionState& session);
// the record's dates, and its policies applied;
void StampNewKey(user::SessionState& session);
// what waits: the basic-auth password's hash, the writes for every API the record names (every
// loaded API for a master key), and the answer;
Answer StoreAndAnswer(const NodeServices& services, const std::string& key,
                      user::SessionState& session, const std::string& user_ip);
// the answers: a write that failed, and the key stored (its event fired, logged).
Answer CreateFailed(const std::string& why);
Answer Created(const std::string& key, const user::SessionState& session,
               const std::string& user_ip);
void PreviewKeyHandler(const NodeServices& services, platform::http::Request& request,
                       platform::http::Response& response);

}  // namespace orv::gatewaylib::controlapi
