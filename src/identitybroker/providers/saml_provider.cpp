/*
 * Runs the service provider's side of a SAML login. Init must succeed first, because the other
 * entry points dereference the middleware it stores in m_. Handle picks a binding, tracks the id
 * of a fresh AuthnRequest in the browser and sends the browser on; HandleCallback reads the
 * tracked ids back, has the response checked against them, spends the assertion and passes a
 * ProviderUser to the identity handler. The object holds no state for a single login: what links
 * the two requests travels with the browser.
 */
#include "identitybroker/providers/saml_provider.hpp"

#include "identitybroker/providers/provider_common.hpp"
#include "identitybroker/providers/saml_replay.hpp"
#include "identitybroker/quelp/provider_user.hpp"
#include "platform/saml/authn_request.hpp"
#include "platform/saml/response.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace saml = platform::saml;

orv::log::Entry SAMLLog() { return ProviderLog(SAMLLogTag); }

std::string Claim(std::string_view suffix) {
  return std::string(kClaimsNamespace) + "/" + std::string(suffix);
}

// An empty setting selects the standard claim, so no SAMLEmailClaim means kClaimsNamespace +
// "/emailaddress". A configured name is used whole, without the namespace in front.
std::string OrDefaultClaim(const std::string& configured, std::string_view suffix) {
  return configured.empty() ? Claim(suffix) : configured;
}

}  // namespace

Status SAMLProvider::Init(std::shared_ptr<quelp::IdentityHandler> handler,
                          const quelp::Profile& profile, std::string_view config_json) {
  handler_ = std::move(handler);
  profile_ = profile;
  if (auto decoded = record::FromJson(config_json, config_); !decoded) return decoded;
  // Kept by profile id: the tests show that unchanged settings reuse the middleware without
  // fetching metadata again, and that a failed build is not kept, so Init can be tried again.
  auto middleware = MiddlewareForProfile(profile_.ID, config_);
  if (!middleware) return std::unexpected(middleware.error());
  m_ = *middleware;
  return Ok();
}

void SAMLProvider::Handle(platform::http::Response& w, const platform::http::Request& r,
                          const quelp::PathParams&) {
  // A begin that arrives on the callback path goes to the failure page instead of starting another
  // login.
  if (r.path == m_->acs_path) {
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  // A configured binding is the only one tried. With none configured, HTTP-Redirect is preferred
  // and HTTP-POST is used when the identity provider lists no redirect location.
  std::string binding = m_->binding;
  std::string location;
  if (!binding.empty()) {
    location = m_->idp.SingleSignOnLocation(binding);
  } else {
    binding = std::string(saml::kRedirectBinding);
    location = m_->idp.SingleSignOnLocation(binding);
    if (location.empty()) {
      binding = std::string(saml::kPostBinding);
      location = m_->idp.SingleSignOnLocation(binding);
    }
  }
  SAMLLog().Debug("Binding: " + binding);
  SAMLLog().Debug("BindingLocation: " + location);
  // Comes before the check for an empty location, so an unsupported binding leaves the response
  // untouched (status 200, no body, no cookie) and does not reach the failure redirect.
  if (binding != saml::kRedirectBinding && binding != saml::kPostBinding) return;
  if (location.empty()) {
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  const auto request = saml::MakeAuthnRequest({.sp_entity_id = m_->entity_id,
                                               .acs_url = m_->acs_url,
                                               .destination = location,
                                               .force_authn = m_->force_authn});
  // Sets the tracking cookie on w, so it has to run before the status and body are written.
  const std::string relay_state = m_->TrackRequest(w, {request.id, r.target});
  if (binding == saml::kRedirectBinding) {
    w.Header().Set("Location", saml::RedirectBindingURL(request, location, relay_state));
    w.WriteHeader(302);
    return;
  }
  // A default-src without sources allows nothing; the script that submits the form is then
  // admitted by its hash, so inline script in general stays blocked.
  w.Header().Set("Content-Security-Policy", "default-src; script-src " +
                                                saml::AutoSubmitScriptSource() +
                                                "; reflected-xss block; referrer no-referrer;");
  w.Header().Set("Content-type", "text/html");
  w.Write("<!DOCTYPE html><html><body>");
  w.Write(saml::PostBindingForm(request, location, relay_state));
  w.Write("</body></html>");
}

void SAMLProvider::HandleCallback(platform::http::Response& w, const platform::http::Request& r,
                                  error::ErrorHandler) {
  // Without the tracking cookie this list stays empty, and even a correctly signed response is
  // refused.
  std::vector<std::string> ids;
  for (const auto& pending : m_->PendingRequests(r)) ids.push_back(pending.id);
  auto assertion = saml::ParseResponse(
      r.FormValue("SAMLResponse"),
      {.sp_entity_id = m_->entity_id, .acs_url = m_->acs_url, .idp = &m_->idp, .request_ids = ids});
  if (!assertion) {
    SAMLLog().WithError(assertion.error().message).Debug("SAML response refused");
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  // Remembered for as long as the assertion would be accepted: until its NotOnOrAfter, else
  // for as long as the pending request it answers lives.
  const auto now = std::chrono::system_clock::now();
  // The skew is added in both cases: if the entry ended at NotOnOrAfter itself, the assertion
  // could be forgotten while the clock tolerance still lets it through.
  const auto until =
      assertion->not_on_or_after.value_or(now + kSAMLRequestLifetime) + saml::kAllowedClockSkew;
  // Runs after the response was accepted, so a refused one uses up no assertion id, and before the
  // handler, so a repeat does not reach it. False also covers a shared store that fails: the login
  // is then refused too.
  if (!SpendAssertion(m_->idp.entity_id, assertion->id, until, now)) {
    SAMLLog().Warning("SAML assertion posted again: refused");
    RedirectPermanently(w, config_.FailureRedirect);
    return;
  }
  quelp::ProviderUser user;
  user.Provider = std::string(kSAMLProviderName);
  // Values are joined with a space: "admins" and "staff" become "admins staff", and an attribute
  // without values is kept as "". A later attribute of the same name replaces the earlier one.
  for (const auto& attribute : assertion->attributes) {
    SAMLLog().Debug("attribute name: " + attribute.name);
    std::string joined;
    for (const auto& value : attribute.values) {
      SAMLLog().Debug("vals.value: " + value);
      if (!joined.empty()) joined += ' ';
      joined += value;
    }
    user.RawData[attribute.name] = joined;
  }
  // Tells an attribute that was not sent (nullopt) from one sent empty. An empty email attribute
  // therefore does not trigger the fallback to the name claim.
  auto raw = [&](const std::string& name) -> std::optional<std::string> {
    auto it = user.RawData.find(name);
    if (it == user.RawData.end()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto email = raw(OrDefaultClaim(config_.SAMLEmailClaim, "emailaddress"))) {
    user.Email = *email;
  } else if (auto name = raw(Claim("name"))) {
    user.Email = *name;
  }
  user.FirstName = raw(OrDefaultClaim(config_.SAMLForenameClaim, "givenname")).value_or("");
  user.LastName = raw(OrDefaultClaim(config_.SAMLSurnameClaim, "surname")).value_or("");
  // The space needs both parts: "A" and "B" give "A B", while "A" alone stays "A".
  user.Name =
      user.FirstName + (user.FirstName.empty() || user.LastName.empty() ? "" : " ") + user.LastName;
  // The subject's NameID is who the user is; names are only shown.
  user.UserID = assertion->name_id;
  // user is moved from here, and the raw lambda refers to it, so neither may be used afterwards.
  handler_->CompleteIdentityAction(w, r, std::any(std::move(user)), profile_);
}

void SAMLProvider::HandleMetadata(platform::http::Response& w, const platform::http::Request&) {
  w.Header().Set("Content-Type", "application/samlmetadata+xml");
  w.Write(saml::RenderSPMetadata({m_->entity_id, m_->certificate_der, m_->acs_url, m_->slo_url}));
}

}  // namespace orv::identitybroker::providers
