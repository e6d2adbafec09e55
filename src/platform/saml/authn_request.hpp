#pragma once
// The AuthnRequest of a service provider and its two front-channel bindings.
#include <chrono>
#include <string>
#include <string_view>

namespace orv::platform::saml {

struct AuthnRequestInput {
  std::string sp_entity_id;
  std::string acs_url;
  std::string destination;  // the IdP's single-sign-on location
  bool force_authn = false;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

struct AuthnRequest {
  std::string id;   // "id-" and 40 hexadecimal digits
  std::string xml;  // unsigned; the response comes back to the POST binding of the ACS
};

AuthnRequest MakeAuthnRequest(const AuthnRequestInput& input);

// The destination with SAMLRequest (deflated, base64, escaped) and RelayState.
std::string RedirectBindingURL(const AuthnRequest& request, std::string_view destination,
                               std::string_view relay_state);

// The script that submits the POST binding's form, and its CSP source
// ("'sha256-<base64 of its SHA-256>'"), so that a policy can allow exactly this script.
std::string_view AutoSubmitScript();
std::string AutoSubmitScriptSource();

// An auto-submitting form posting SAMLRequest (base64) and RelayState to the destination.
std::string PostBindingForm(const AuthnRequest& request, std::string_view destination,
                            std::string_view relay_state);

}  // namespace orv::platform::saml
