#pragma once
// The facts the steps of one request hand each other: the key session and token, the API
// version, context variables, tracking marks, the URL and method before a rewrite or
// transform, loop and throttle levels, the parsed GraphQL request.
//
// One record per request, owned by the request's chain run and passed to every step by
// reference; nothing in it is shared between requests. A step that needs an earlier state
// keeps its own copy of the field.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::user {
struct SessionState;
}
namespace orv::platform::graphql {
struct Document;
}

namespace orv::gatewaylib::ctx {

using Json = nlohmann::json;

// A GraphQL request as the GraphQL step decoded it from the body, for the steps after it.
struct GraphQLRequest {
  std::string Query;
  std::string OperationName;
  Json Variables;
  // The parsed query; null when it did not parse.
  std::shared_ptr<const platform::graphql::Document> Document;
};

class RequestContext {
 public:
  // The session of the request, read-only: it may be shared with the local session cache and
  // other requests. Null when none was set.
  const std::shared_ptr<const user::SessionState>& Session() const { return session_; }
  // The session to change: first made the request's own copy when anything else holds it.
  // Requires a session.
  user::SessionState& MutableSession();
  const std::string& AuthToken() const { return auth_token_; }
  bool SessionUpdateScheduled() const { return update_session_; }
  void SetSessionUpdateScheduled(bool scheduled) { update_session_ = scheduled; }
  // Sets the session and its token (the token already held when `token` is empty) and, when
  // asked, schedules the session's write-back. A session without a key hash gets the token's
  // (storage::HashKey), in the request's own copy when the session is shared. A null session
  // is refused.
  Status SetSession(std::shared_ptr<const user::SessionState> session, const std::string& token,
                    bool schedule_update);

  // Context variables; created empty on first use.
  std::map<std::string, Json>& Data() { return data_; }
  const std::map<std::string, Json>& Data() const { return data_; }

  std::string tracked_path;
  bool do_not_track = false;
  // A request of a batch, sent back through the node's own listener (request/batch_origin).
  bool batch_sub_request = false;
  std::string url_rewrite_path;
  bool retain_host = false;
  // The API version chosen for the request, kept alive with the definition that holds it;
  // null until chosen, and cleared when the request loops to another API.
  const apidef::VersionInfo* ctxGetVersionInfo() const { return version_.get(); }
  void ctxSetVersionInfo(std::shared_ptr<const apidef::VersionInfo> version) {
    version_ = std::move(version);
  }
  // Set when the version was chosen as the API's default.
  bool ctxGetDefaultVersion() const { return version_default_; }
  void ctxSetDefaultVersion(bool by_default) { version_default_ = by_default; }
  // "Everything OK, passing and not filtering" for a path on the ignored list, else empty.
  const std::string& ctxGetRequestStatus() const { return request_status_; }
  void ctxSetRequestStatus(std::string_view status) { request_status_ = status; }

  // The request URL (as sent: path and query) before a rewrite, and the rewrite's target
  // (absolute, or a path and query): null until set; set to null to clear.
  const std::string* ctxGetOrigRequestURL() const { return OptionalPointer(orig_request_url_); }
  void ctxSetOrigRequestURL(std::optional<std::string> url) { orig_request_url_ = std::move(url); }
  const std::string* ctxGetURLRewriteTarget() const {
    return OptionalPointer(url_rewrite_target_);
  }
  void ctxSetURLRewriteTarget(std::optional<std::string> url) {
    url_rewrite_target_ = std::move(url);
  }

  // The organisation's session as the organisation check read it (a copy of its own).
  const std::shared_ptr<const user::SessionState>& OrgSessionContext() const {
    return org_session_;
  }
  void SetOrgSessionContext(std::shared_ptr<const user::SessionState> org_session) {
    org_session_ = std::move(org_session);
  }

  // The definition a native plug-in step reads.
  const std::shared_ptr<const apidef::APIDefinition>& ctxGetDefinition() const {
    return definition_;
  }
  void SetDefinition(std::shared_ptr<const apidef::APIDefinition> definition) {
    definition_ = std::move(definition);
  }

  const std::shared_ptr<const GraphQLRequest>& ctxGetGraphQLRequest() const { return graphql_; }
  void ctxSetGraphQLRequest(std::shared_ptr<const GraphQLRequest> request) {
    graphql_ = std::move(request);
  }

  // Set on a request the control API's trace route builds.
  bool trace = false;

  // The tracing spans of this request while tracing is on (the tracing package's record,
  // opaque here); they end when the request's context does.
  std::shared_ptr<void> trace_spans;

  // The method before a transform, and the transform's method: both the request's current
  // method until set.
  std::string RequestMethod(const std::string& current) const;
  std::string TransformedRequestMethod(const std::string& current) const;
  // The transform's method when one was set (perhaps empty), else null: read without a copy.
  const std::string* TransformedMethodSet() const { return OptionalPointer(transformed_method_); }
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
  static const std::string* OptionalPointer(const std::optional<std::string>& value) {
    return value ? &*value : nullptr;
  }

  // Always made as a mutable SessionState (MutableSession changes it in place when held alone).
  std::shared_ptr<const user::SessionState> session_;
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
  std::shared_ptr<const apidef::VersionInfo> version_;
  bool version_default_ = false;
  std::string request_status_;
  std::optional<std::string> orig_request_url_;
  std::optional<std::string> url_rewrite_target_;
  std::shared_ptr<const user::SessionState> org_session_;
  std::shared_ptr<const apidef::APIDefinition> definition_;
  std::shared_ptr<const GraphQLRequest> graphql_;
};

}  // namespace orv::gatewaylib::ctx
