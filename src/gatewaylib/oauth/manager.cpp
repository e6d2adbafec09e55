/*
 * Runs each request through the engine in two steps: a Handle call checks it and reports errors in
 * the response, and a Finish call issues the code or token. Between the two, this code sets
 * Authorized and the user data that Finish works from. The internal cause of an error is logged at
 * the end, apart from the output.
 */
#include "gatewaylib/oauth/manager.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::oauth {
namespace {

void LogInternalError(const Response& response, std::string_view prefix) {
  if (response.IsError && response.InternalError) {
    log::Get()
        .WithField("prefix", "oauth")
        .Error(std::string(prefix) + response.InternalError->message);
  }
}

}  // namespace

Response OAuthManager::HandleAuthorisation(const OAuthRequest& request, bool complete,
                                           const std::string& session) {
  Response response = server_->NewResponse();
  if (auto authorize = server_->HandleAuthorizeRequest(response, request)) {
    authorize->Authorized = true;
    if (complete) {
      authorize->UserData = session;
      server_->FinishAuthorizeRequest(response, request, *authorize);
    }
  }
  LogInternalError(response, "");
  return response;
}

Response OAuthManager::HandleAccess(const OAuthRequest& request, PasswordUsers& users) {
  Response response = server_->NewResponse();
  if (auto access = server_->HandleAccessRequest(response, request)) {
    bool user_accepted = false;
    if (access->Type == kGrantPassword) {
      if (auto user = users.Check(access->Username, access->Password)) {
        access->Authorized = user_accepted = true;
        access->UserData = *user;
        users.BeforeIssue(*access);
      }
    } else {
      access->Authorized = true;
    }
    // Also called for a refused user: Authorized is then still unset, and the engine answers
    // access_denied.
    server_->FinishAccessRequest(response, request, *access);
    if (user_accepted) users.AfterIssue(*access, response);
  }
  LogInternalError(response, "ERROR: ");
  return response;
}

Response OAuthManager::HandleAccess(const OAuthRequest& request, const PasswordCheck& check) {
  // Adapts a bare function to PasswordUsers. It keeps a reference to the caller's function, which
  // is enough because the object lives only for this call.
  struct CheckOnly : PasswordUsers {
    const PasswordCheck& check;
    explicit CheckOnly(const PasswordCheck& c) : check(c) {}
    std::optional<std::string> Check(const std::string& username,
                                     const std::string& password) override {
      return check ? check(username, password) : std::nullopt;
    }
  } users(check);
  return HandleAccess(request, users);
}

}  // namespace orv::gatewaylib::oauth
