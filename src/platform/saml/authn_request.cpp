/*
 * Builds an unsigned SAML AuthnRequest and encodes it for the browser to carry to the identity
 * provider. MakeAuthnRequest fixes the id and XML once; RedirectBindingURL then packs that XML
 * into a query string, or PostBindingForm into a form that submits itself. The form's inline
 * script and the hash from AutoSubmitScriptSource both come from kScript, so the two agree.
 */
#include "platform/saml/authn_request.hpp"

#include <openssl/sha.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/saml/deflate.hpp"
#include "platform/saml/metadata.hpp"
#include "platform/saml/xml_text.hpp"

namespace orv::platform::saml {
namespace {

// The element ids must match those in PostBindingForm, and the hash covers these exact bytes.
constexpr std::string_view kScript =
    "document.getElementById('SAMLSubmit').style.display='none';"
    "document.getElementById('SAMLRequestForm').submit();";

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Cutting to whole seconds keeps %S from printing a fraction; system_clock formats as UTC, which
// the literal Z states.
std::string Instant(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z",
                     std::chrono::time_point_cast<std::chrono::seconds>(t));
}

}  // namespace

AuthnRequest MakeAuthnRequest(const AuthnRequestInput& in) {
  AuthnRequest request;
  // The prefix is needed because an XML ID may not start with a digit, as bare hex could.
  request.id = "id-" + Hex(secure::RandomBytes(20));
  request.xml = fmt::format(
      R"(<samlp:AuthnRequest xmlns:saml="{}" xmlns:samlp="{}" ID="{}" Version="2.0" IssueInstant="{}" Destination="{}" AssertionConsumerServiceURL="{}" ProtocolBinding="{}"{}>)"
      R"(<saml:Issuer Format="urn:oasis:names:tc:SAML:2.0:nameid-format:entity">{}</saml:Issuer>)"
      R"(<samlp:NameIDPolicy Format="urn:oasis:names:tc:SAML:2.0:nameid-format:transient" AllowCreate="true"/>)"
      R"(</samlp:AuthnRequest>)",
      "urn:oasis:names:tc:SAML:2.0:assertion", "urn:oasis:names:tc:SAML:2.0:protocol", request.id,
      Instant(in.now), XmlEscape(in.destination), XmlEscape(in.acs_url), kPostBinding,
      in.force_authn ? R"( ForceAuthn="true")" : "", XmlEscape(in.sp_entity_id));
  return request;
}

std::string RedirectBindingURL(const AuthnRequest& request, std::string_view destination,
                               std::string_view relay_state) {
  std::string url(destination);
  // "/sso" continues with "?", while "/sso?a=1" continues with "&" and keeps its own query.
  url += url.find('?') == std::string::npos ? '?' : '&';
  // The order matters: deflate gives binary, base64 makes it text, and form encoding then escapes
  // the "+", "/" and "=" that base64 can contain.
  url += curl::FormEncode({{"SAMLRequest", base64::StdEncode(DeflateRaw(request.xml))},
                           {"RelayState", std::string(relay_state)}});
  return url;
}

std::string_view AutoSubmitScript() { return kScript; }

std::string AutoSubmitScriptSource() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(kScript.data()), kScript.size(), digest);
  return "'sha256-" +
         base64::StdEncode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) + "'";
}

std::string PostBindingForm(const AuthnRequest& request, std::string_view destination,
                            std::string_view relay_state) {
  // Unlike the redirect, this binding carries base64 without deflate. The script goes in unescaped
  // and with no added whitespace, since either change would break its match with the CSP hash.
  return fmt::format(R"(<form method="post" action="{}" id="SAMLRequestForm">)"
                     R"(<input type="hidden" name="SAMLRequest" value="{}" />)"
                     R"(<input type="hidden" name="RelayState" value="{}" />)"
                     R"(<input id="SAMLSubmit" type="submit" value="Submit" />)"
                     R"(</form><script>{}</script>)",
                     XmlEscape(destination), base64::StdEncode(request.xml), XmlEscape(relay_state),
                     kScript);
}

}  // namespace orv::platform::saml
