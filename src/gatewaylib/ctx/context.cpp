#include "gatewaylib/ctx/context.hpp"

#include "gatewaylib/storage/key_hash.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::ctx {

Status RequestContext::SetSession(std::shared_ptr<const user::SessionState> session,
                                  const std::string& token, bool schedule_update) {
  if (!session) return Fail("setting a nil context SessionData", ErrorKind::kInvalidArgument);
  session_ = std::move(session);
  if (!token.empty()) auth_token_ = token;
  // A session made without a key-store read (a plug-in's, a token's new one) gets the hash its
  // counters are named by from the token, as a stored session has it from its key.
  if (session_->KeyHashEmpty() && !auth_token_.empty()) {
    MutableSession().SetKeyHash(storage::HashKey(auth_token_));
  }
  if (schedule_update) update_session_ = true;
  return Ok();
}

user::SessionState& RequestContext::MutableSession() {
  // Held by this request alone, it can no longer be handed to anyone else: changed in place.
  if (session_.use_count() != 1) session_ = std::make_shared<user::SessionState>(*session_);
  return const_cast<user::SessionState&>(*session_);
}

std::string RequestContext::RequestMethod(const std::string& current) const {
  return request_method_.value_or(current);
}

std::string RequestContext::TransformedRequestMethod(const std::string& current) const {
  return transformed_method_.value_or(current);
}

void RequestContext::SetLoopLimit(int limit) {
  if (loop_limit_ <= 0 && limit > 0) loop_limit_ = limit;
}

void RequestContext::IncLoopLevel(int limit) {
  SetLoopLimit(limit);
  ++loop_level_;
}

void RequestContext::SetThrottleLimit(int limit) {
  if (throttle_limit_ <= 0 && limit > 0) throttle_limit_ = limit;
}

void RequestContext::IncThrottleLevel(int limit) {
  SetThrottleLimit(limit);
  ++throttle_level_;
}

}  // namespace orv::gatewaylib::ctx
