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

Response OAuthManager::HandleAccess(const OAuthRequest& request, const PasswordCheck& check) {
  Response response = server_->NewResponse();
  if (auto access = server_->HandleAccessRequest(response, request)) {
    if (access->Type == kGrantPassword) {
      auto user = check ? check(access->Username, access->Password) : std::nullopt;
      if (user) {
        access->Authorized = true;
        access->UserData = *user;
      }
    } else {
      access->Authorized = true;
    }
    server_->FinishAccessRequest(response, request, *access);
  }
  LogInternalError(response, "ERROR: ");
  return response;
}

}  // namespace orv::gatewaylib::oauth
