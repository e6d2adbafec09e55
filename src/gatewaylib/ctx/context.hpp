#pragma once
// The facts the steps of one request hand each other: the key session and token, context
// variables, tracking marks, the method before a transform, loop and throttle levels.
//
// One record per request, owned by the request's chain run and passed to every step by
// reference; nothing in it is shared between requests. A step that needs an earlier state
// keeps its own copy of the field.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::user {
struct SessionState;
}

namespace orv::gatewaylib::ctx {

using Json = nlohmann::json;

class RequestContext {
 public:
  // The session of the request, shared with the step that found it; null when none was set.
  const std::shared_ptr<user::SessionState>& Session() const { return session_; }
  const std::string& AuthToken() const { return auth_token_; }
  bool SessionUpdateScheduled() const { return update_session_; }
  void SetSessionUpdateScheduled(bool scheduled) { update_session_ = scheduled; }
  // Sets the session and its token (the token already held when `token` is empty) and, when
  // asked, schedules the session's write-back. A null session is refused.
  Status SetSession(std::shared_ptr<user::SessionState> session, const std::string& token,
                    bool schedule_update);

  // Context variables; created empty on first use.
  std::map<std::string, Json>& Data() { return data_; }
  const std::map<std::string, Json>& Data() const { return data_; }

  std::string tracked_path;
  bool do_not_track = false;
  std::string url_rewrite_path;
  bool retain_host = false;
  // The API version chosen for the request: its key in the API's version map (unset until
  // chosen; cleared when the request loops to another API).
  std::optional<std::string> version_key;
  bool version_default = false;
  std::string request_status;

  // The method before a transform, and the transform's method: both the request's current
  // method until set.
  std::string RequestMethod(const std::string& current) const;
  std::string TransformedRequestMethod(const std::string& current) const;
  void SetRequestMethod(std::string method) { request_method_ = std::move(method); }
  void SetTransformedRequestMethod(std::string method) { transformed_method_ = std::move(method); }

  // Loop and throttle levels: each step raises the level by one; the first positive limit
  // sticks.
  int LoopLevel() const { return loop_level_; }
  int LoopLevelLimit() const { return loop_limit_; }
  void SetLoopLimit(int limit);
  void IncLoopLevel(int limit);
  int ThrottleLevel() const { return throttle_level_; }
  int ThrottleLevelLimit() const { return throttle_limit_; }
  void SetThrottleLimit(int limit);
  void IncThrottleLevel(int limit);
  // Limits apply to every request that is not looping; to a looping one only when its loop
  // target asked for it.
  bool CheckLimits() const { return loop_level_ == 0 || check_limits_.value_or(false); }
  void SetCheckLimits(bool check) { check_limits_ = check; }

 private:
  std::shared_ptr<user::SessionState> session_;
  std::string auth_token_;
  bool update_session_ = false;
  std::map<std::string, Json> data_;
  std::optional<std::string> request_method_;
  std::optional<std::string> transformed_method_;
  int loop_level_ = 0;
  int loop_limit_ = 0;
  int throttle_level_ = 0;
  int throttle_limit_ = 0;
  std::optional<bool> check_limits_;
};

}  // namespace orv::gatewaylib::ctx
