/*
 * Turns the base64 text of a posted SAML response into an Assertion, or into an error at the first
 * check that fails. ParseResponse decodes and parses the text, checks the response's own fields,
 * registers the two IDs, has SignatureCovers verify a signature, and then reads issuer, subject,
 * conditions and attributes from the assertion element. The order matters: a signature's reference
 * is found through the registered IDs, and the assertion's contents count only once a signature
 * holds. The signature library is started once per process and shared by all calls.
 */
#include "platform/saml/response.hpp"

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "lib/base64/base64.hpp"
#include "platform/saml/xml_doc.hpp"

namespace orv::platform::saml {
namespace {

using Clock = std::chrono::system_clock;
constexpr std::string_view kSuccess = "urn:oasis:names:tc:SAML:2.0:status:Success";

// The unexpected value converts to both Status and Result, so the helpers and ParseResponse can
// return it directly.
std::unexpected<Error> Refuse(std::string why) {
  return std::unexpected(Error("saml: " + std::move(why), ErrorKind::kPermissionDenied));
}

// A refused signature is an answer, not a fault: the library's own error lines stay out of
// the server's output.
void IgnoreXmlSecError(const char*, int, const char*, const char*, const char*, int, const char*) {}

bool StartXmlSec() {
  // The static local runs the start once, even when threads arrive together. A failed start is
  // remembered too: later calls return false without trying again.
  static const bool started = [] {
    xmlInitParser();
    const bool ok =
        xmlSecInit() >= 0 && xmlSecCryptoAppInit(nullptr) >= 0 && xmlSecCryptoInit() >= 0;
    xmlSecErrorsSetCallback(IgnoreXmlSecError);  // after the start, which sets its own
    return ok;
  }();
  return started;
}

// "2024-01-02T03:04:05Z" (fractions of a second allowed); nullopt when it does not read.
std::optional<Clock::time_point> ParseInstant(const std::string& text) {
  std::tm tm{};
  const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  // Fractions are skipped, not rounded: "03:04:05.999Z" reads as 03:04:05.
  if (*rest == '.') {
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  // Only UTC written as "Z" is read. An offset such as "+01:00", or text after the "Z", gives
  // nullopt.
  if (*rest != 'Z' || rest[1] != '\0') return std::nullopt;
  // timegm takes the fields as UTC, where mktime would shift them by the server's time zone.
  return Clock::from_time_t(timegm(&tm));
}

// Whether the instant attribute, when present, reads and lies on the right side of now.
Status CheckInstant(const xmlNode* node, const char* attribute, bool must_be_after_now,
                    Clock::time_point now) {
  if (!HasAttribute(node, attribute)) return Ok();
  auto at = ParseInstant(Attribute(node, attribute));
  if (!at) return Refuse(std::string(attribute) + " does not read as a time");
  // With a skew of 90 seconds, a NotOnOrAfter of 12:00:00 still passes at 12:01:29 and fails at
  // 12:01:30. A NotBefore of 12:00:00 passes from 11:58:30 on.
  if (must_be_after_now ? *at + kAllowedClockSkew <= now : *at - kAllowedClockSkew > now) {
    return Refuse(std::string("outside the time window (") + attribute + ")");
  }
  return Ok();
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  // Attribute gives "" for a missing attribute, so an empty id must never match, whatever the list
  // holds.
  return !id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether `signature` (a child of `signed_element`) covers exactly that element and verifies
// with one of the IdP's certificates.
bool SignatureCovers(xmlNode* signature, xmlNode* signed_element, const IdPMetadata& idp) {
  if (!signature) return false;
  xmlNode* info = FirstChild(signature, kDSigNS, "SignedInfo");
  auto references = Children(info, kDSigNS, "Reference");
  // With exactly one reference, the element compared below is the one whose digest is verified.
  if (references.size() != 1) return false;
  // The reference names the element as "#" and its ID.
  const std::string uri = Attribute(references[0], "URI");
  // For ID "_a1" only "#_a1" passes. An empty URI, which stands for the whole document, is
  // refused. The ID is not empty here, because RegisterId has already accepted it.
  if (!uri.starts_with('#') || std::string_view(uri).substr(1) != Attribute(signed_element, "ID")) {
    return false;
  }
  // One certificate that verifies is enough. One that does not load is skipped, so it does not
  // block the others.
  for (const auto& der : idp.signing_certificates_der) {
    xmlSecKeyPtr key = xmlSecCryptoAppKeyLoadMemory(
        reinterpret_cast<const xmlSecByte*>(der.data()), static_cast<xmlSecSize>(der.size()),
        xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
    if (!key) continue;
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    if (!ctx) {
      xmlSecKeyDestroy(key);
      continue;
    }
    // With the key set here, the library does not look for one in the message's own KeyInfo.
    ctx->signKey = key;  // owned by the context from here
    ctx->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // Once a context has a list of enabled transforms, others are refused. This list holds the
    // canonicalization of SignedInfo and the signature method, so RSA with SHA-1, for instance,
    // fails.
    for (auto id :
         {xmlSecTransformInclC14NId, xmlSecTransformExclC14NId,
          xmlSecTransformExclC14NWithCommentsId, xmlSecTransformRsaSha256Id,
          xmlSecTransformRsaSha384Id, xmlSecTransformRsaSha512Id, xmlSecTransformEcdsaSha256Id}) {
      xmlSecDSigCtxEnableSignatureTransform(ctx, id);
    }
    // The same for what the reference may apply to the element before and while hashing it; XPath
    // and XSLT are not among them.
    for (auto id : {xmlSecTransformEnvelopedId, xmlSecTransformExclC14NId,
                    xmlSecTransformExclC14NWithCommentsId, xmlSecTransformInclC14NId,
                    xmlSecTransformSha256Id, xmlSecTransformSha384Id, xmlSecTransformSha512Id}) {
      xmlSecDSigCtxEnableReferenceTransform(ctx, id);
    }
    // Both tests are needed: the return value tells that the processing ran, the status that the
    // signature matched.
    const bool ok =
        xmlSecDSigCtxVerify(ctx, signature) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
    // Frees the key as well.
    xmlSecDSigCtxDestroy(ctx);
    if (ok) return true;
  }
  return false;
}

// Makes the element's "ID" attribute an XML id; false when it has none or the value is taken.
bool RegisterId(xmlDoc* doc, xmlNode* element) {
  xmlAttr* attr = xmlHasProp(element, reinterpret_cast<const xmlChar*>("ID"));
  if (!attr || !attr->children || !attr->children->content || !*attr->children->content) {
    return false;
  }
  // Without a DTD the parser does not know that "ID" is an identifier, and a "#..." reference
  // would find no element. xmlAddID returns null when the document already holds the value.
  return xmlAddID(nullptr, doc, attr->children->content, attr) != nullptr;
}

}  // namespace

Result<Assertion> ParseResponse(std::string_view encoded, const ResponseExpectations& want) {
  if (!StartXmlSec())
    return Fail("saml: the signature library did not start", ErrorKind::kInternal);
  if (!want.idp) return Fail("saml: no IdP metadata", ErrorKind::kFailedPrecondition);
  // Checked on the base64 text, before it is copied. The limit of 262144 characters decodes to at
  // most 196608 bytes.
  if (encoded.size() > kMaxResponseSize) {
    return Fail("saml: response too large", ErrorKind::kInvalidArgument);
  }
  std::string compact;
  // Base64 may arrive wrapped into lines, so whitespace is dropped before decoding.
  for (char c : encoded) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact.push_back(c);
  }
  auto xml = base64::StdDecode(compact);
  if (!xml) return Fail("saml: response is not base64", ErrorKind::kInvalidArgument);
  auto doc = ParseUntrustedXml(*xml, kMaxResponseSize);
  if (!doc) return std::unexpected(doc.error());
  // This and the other node pointers below belong to doc and live as long as it does; what goes
  // into the result is copied into strings.
  xmlNode* response = xmlDocGetRootElement(doc->get());
  if (!IsElement(response, kProtocolNS, "Response")) {
    return Fail("saml: not a Response", ErrorKind::kInvalidArgument);
  }

  if (HasAttribute(response, "Destination") && Attribute(response, "Destination") != want.acs_url) {
    return Refuse("response is addressed to another destination");
  }
  if (!Contains(want.request_ids, Attribute(response, "InResponseTo"))) {
    return Refuse("response answers no pending request");
  }
  // A missing Status or StatusCode passes through as null and reads as "", which is no success.
  xmlNode* status =
      FirstChild(FirstChild(response, kProtocolNS, "Status"), kProtocolNS, "StatusCode");
  if (Attribute(status, "Value") != kSuccess) return Refuse("the IdP reports no success");
  if (FirstChild(response, kAssertionNS, "EncryptedAssertion")) {
    return Refuse("encrypted assertions are not accepted");
  }
  auto assertions = Children(response, kAssertionNS, "Assertion");
  // Exactly one, so that the assertion verified and the assertion read are the same element.
  if (assertions.size() != 1) return Refuse("response must hold exactly one assertion");
  xmlNode* assertion = assertions[0];

  // Only the response and its one assertion carry ids; a duplicate anywhere is refused.
  if (!RegisterId(doc->get(), response) || !RegisterId(doc->get(), assertion)) {
    return Refuse("response or assertion id missing or repeated");
  }
  // Either signature will do: one over the response also covers the assertion inside it.
  const bool signed_ok =
      SignatureCovers(FirstChild(response, kDSigNS, "Signature"), response, *want.idp) ||
      SignatureCovers(FirstChild(assertion, kDSigNS, "Signature"), assertion, *want.idp);
  if (!signed_ok) return Refuse("signature missing or invalid");

  // From here on only the signed assertion is read.
  if (Text(FirstChild(assertion, kAssertionNS, "Issuer")) != want.idp->entity_id) {
    return Refuse("assertion issued by another party");
  }
  xmlNode* subject = FirstChild(assertion, kAssertionNS, "Subject");
  Assertion out;
  out.id = Attribute(assertion, "ID");
  // The earliest of the instants the assertion is accepted until.
  auto bound_by = [&out](const xmlNode* node) {
    if (!HasAttribute(node, "NotOnOrAfter")) return;
    auto at = ParseInstant(Attribute(node, "NotOnOrAfter"));
    // Conditions ending at 12:10 after a confirmation ending at 12:05 leave 12:05.
    if (at && (!out.not_on_or_after || *at < *out.not_on_or_after)) out.not_on_or_after = *at;
  };
  out.name_id = Text(FirstChild(subject, kAssertionNS, "NameID"));
  if (out.name_id.empty()) return Refuse("assertion without NameID");
  bool confirmed = false;
  // One matching confirmation is enough, so a failed check moves on to the next one instead of
  // refusing the assertion.
  for (xmlNode* confirmation : Children(subject, kAssertionNS, "SubjectConfirmation")) {
    if (Attribute(confirmation, "Method") != "urn:oasis:names:tc:SAML:2.0:cm:bearer") continue;
    xmlNode* data = FirstChild(confirmation, kAssertionNS, "SubjectConfirmationData");
    if (HasAttribute(data, "Recipient") && Attribute(data, "Recipient") != want.acs_url) continue;
    if (HasAttribute(data, "InResponseTo") &&
        !Contains(want.request_ids, Attribute(data, "InResponseTo"))) {
      continue;
    }
    if (!CheckInstant(data, "NotOnOrAfter", true, want.now)) continue;
    // Only the first accepted confirmation bounds the lifetime; later ones leave it unchanged.
    if (!confirmed) bound_by(data);
    confirmed = true;
  }
  if (!confirmed) return Refuse("no bearer confirmation for this service provider");
  xmlNode* conditions = FirstChild(assertion, kAssertionNS, "Conditions");
  if (!conditions) return Refuse("assertion without conditions");
  if (auto ok = CheckInstant(conditions, "NotBefore", false, want.now); !ok)
    return std::unexpected(ok.error());
  if (auto ok = CheckInstant(conditions, "NotOnOrAfter", true, want.now); !ok) {
    return std::unexpected(ok.error());
  }
  bound_by(conditions);
  // Stays false when there is no AudienceRestriction at all, so such an assertion is refused.
  bool audience_ok = false;
  for (xmlNode* restriction : Children(conditions, kAssertionNS, "AudienceRestriction")) {
    for (xmlNode* audience : Children(restriction, kAssertionNS, "Audience")) {
      audience_ok = audience_ok || Text(audience) == want.sp_entity_id;
    }
  }
  if (!audience_ok) return Refuse("assertion is meant for another audience");

  for (xmlNode* statement : Children(assertion, kAssertionNS, "AttributeStatement")) {
    for (xmlNode* attribute : Children(statement, kAssertionNS, "Attribute")) {
      // An attribute without values is kept with an empty list, and repeated names stay separate
      // entries.
      SamlAttribute a{Attribute(attribute, "Name"), {}};
      for (xmlNode* value : Children(attribute, kAssertionNS, "AttributeValue")) {
        a.values.push_back(Text(value));
      }
      out.attributes.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace orv::platform::saml
