/*
 * Runs a profile's social sign-ins as two separate requests that share the provider registry. Init
 * decodes the JSON configuration, builds an adapter for each element it can match and fills the
 * registry, so it has to succeed before a request is handled. Handle starts a login from that
 * registry; HandleCallback finishes it, tests the returned user against the profile's constraints,
 * and only then lets the identity handler see it.
 */
#include "identitybroker/providers/social_provider.hpp"

#include <cctype>

#include "identitybroker/loginsession/login_session.hpp"
#include "identitybroker/providers/provider_common.hpp"
#include "identitybroker/providers/social_adapters.hpp"

namespace orv::identitybroker::providers {
namespace {

orv::log::Entry SocialLog() { return ProviderLog(SocialLogTag); }

// The size test keeps b[i] in range. The casts are needed because tolower is undefined for a
// negative char, which a byte above 127 can be.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The helper with the broker's JSON error reply for a failed begin.
loginsession::LoginSession Helper() {
  loginsession::LoginSession helper = loginsession::Default();
  if (!helper.AuthErrorHandler) helper.AuthErrorHandler = error::HandleError;
  return helper;
}

}  // namespace

bool EmailDomainMatches(std::string_view email, std::string_view constraint) {
  const auto at = email.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view domain = email.substr(at + 1);
  if (constraint.starts_with('@')) return SameLetters(domain, constraint.substr(1));
  if (SameLetters(domain, constraint)) return true;
  // A subdomain must meet the constraint at a dot. For "mail.example.com" (16 characters) and
  // "example.com" (11), index 16 - 11 - 1 = 4 is the dot, so it matches; in "evilexample.com"
  // index 3 is "l", so it does not. The size test comes first to keep that subtraction from
  // wrapping.
  return domain.size() > constraint.size() + 1 &&
         domain[domain.size() - constraint.size() - 1] == '.' &&
         SameLetters(domain.substr(domain.size() - constraint.size()), constraint);
}

Status Social::Init(std::shared_ptr<quelp::IdentityHandler> handler, const quelp::Profile& profile,
                    std::string_view config_json) {
  handler_ = std::move(handler);
  profile_ = profile;
  registry_.Init();
  if (auto decoded = record::FromJson(config_json, config_); !decoded) return decoded;
  std::vector<std::shared_ptr<providerregistry::Provider>> adapters;
  for (const auto& element : config_.UseProviders) {
    auto adapter =
        MakeSocialAdapter({.name = element.Name,
                           .key = element.Key,
                           .secret = element.Secret,
                           .callback_url = config_.CallbackBaseURL + "/auth/" + profile_.ID + "/" +
                                           element.Name + "/callback",
                           .discover_url = element.DiscoverURL,
                           .scopes = element.Scopes,
                           .skip_user_info_request = element.SkipUserInfoRequest});
    if (!adapter) {
      SocialLog().Error(adapter.error().message);
      return std::unexpected(adapter.error());
    }
    // A name that selects no adapter is skipped and does not fail Init; a later begin for it gets
    // the registry's error instead.
    if (*adapter) adapters.push_back(std::move(*adapter));
  }
  registry_.UseProviders(adapters);
  return Ok();
}

void Social::Handle(platform::http::Response& w, const platform::http::Request& r,
                    const quelp::PathParams& params) {
  Helper().BeginAuthHandler(w, r, registry_, params);
}

void Social::HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                            error::ErrorHandler on_error) {
  quelp::PathParams params;
  for (const auto& p : r.params) params[p.name] = p.value;
  auto user = Helper().CompleteUserAuth(w, r, registry_, params);
  if (!user) {
    w.Write(user.error().message + "\n");
    return;
  }
  // A configured FailureRedirect wins over the caller's handler, and the broker's own error reply
  // is the last resort. Each path returns before the identity handler is reached.
  if (auto checked = checkConstraints(*user); !checked) {
    if (!config_.FailureRedirect.empty()) {
      RedirectPermanently(w, config_.FailureRedirect);
    } else if (on_error) {
      on_error(SocialLogTag, kConstraintFailed, checked.error(), 400, w, r);
    } else {
      error::HandleError(SocialLogTag, kConstraintFailed, checked.error(), 400, w, r);
    }
    return;
  }
  handler_->CompleteIdentityAction(w, r, std::any(std::move(*user)), profile_);
}

// An empty constraint is not checked. The domain is tested first, so its message is the one
// reported when both would fail.
Status Social::checkConstraints(const quelp::ProviderUser& user) const {
  const auto& constraints = profile_.ProviderConstraints;
  if (!constraints.Domain.empty() && !EmailDomainMatches(user.Email, constraints.Domain)) {
    return Fail(std::string(kDomainConstraintFailed), ErrorKind::kPermissionDenied);
  }
  // Social identities carry no groups: a configured restriction cannot be met, and it must
  // never pass unchecked.
  if (!constraints.Group.empty()) {
    SocialLog().Warning("Social Auth does not support Group constraints");
    return Fail(std::string(kGroupConstraintUnsupported), ErrorKind::kPermissionDenied);
  }
  return Ok();
}

void Social::HandleMetadata(platform::http::Response&, const platform::http::Request&) {
  SocialLog().Warning(kMetadataNotImplemented);
}

}  // namespace orv::identitybroker::providers
