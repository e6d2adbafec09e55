/*
 * Reads an identity provider's SAML metadata and writes the service provider's own.
 * FetchIdPMetadata downloads the document and hands its body to ParseIdPMetadata, which also
 * accepts XML obtained another way; both apply kMaxMetadataSize. The resulting IdPMetadata holds
 * its own strings and so outlives the parsed tree. RenderSPMetadata is independent of these and
 * fills a fixed template.
 */
#include "platform/saml/metadata.hpp"

#include <fmt/format.h>

#include "lib/base64/base64.hpp"
#include "platform/curl/http_client.hpp"
#include "platform/saml/xml_doc.hpp"
#include "platform/saml/xml_text.hpp"

namespace orv::platform::saml {
namespace {

// Certificate text is often wrapped and indented, so "MIIC\n  AbCd" becomes "MIICAbCd" before it
// is decoded.
std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string IdPMetadata::SingleSignOnLocation(std::string_view binding) const {
  // The binding must match exactly; with duplicates, the first in document order wins.
  for (const auto& e : single_sign_on) {
    if (e.binding == binding) return e.location;
  }
  return "";
}

Result<IdPMetadata> ParseIdPMetadata(std::string_view xml) {
  auto doc = ParseUntrustedXml(xml, kMaxMetadataSize);
  if (!doc) return std::unexpected(doc.error());
  // The node pointers below point into the tree that doc owns, so doc must live until the values
  // are copied out.
  xmlNode* root = xmlDocGetRootElement(doc->get());
  std::vector<xmlNode*> entities;
  if (IsElement(root, kMetadataNS, "EntityDescriptor")) {
    entities.push_back(root);
  } else if (IsElement(root, kMetadataNS, "EntitiesDescriptor")) {
    // With any other root, entities stays empty and the parse ends at the final error.
    entities = Children(root, kMetadataNS, "EntityDescriptor");
  }
  for (xmlNode* entity : entities) {
    xmlNode* idp = FirstChild(entity, kMetadataNS, "IDPSSODescriptor");
    // Entities without an identity provider role are passed over. The first one that has it
    // decides the result: if its entityID or certificates are missing, the parse fails and later
    // entities are not tried.
    if (!idp) continue;
    IdPMetadata out;
    out.entity_id = Attribute(entity, "entityID");
    for (xmlNode* sso : Children(idp, kMetadataNS, "SingleSignOnService")) {
      out.single_sign_on.push_back({Attribute(sso, "Binding"), Attribute(sso, "Location")});
    }
    for (xmlNode* key : Children(idp, kMetadataNS, "KeyDescriptor")) {
      const std::string use = Attribute(key, "use");
      // A key with no use attribute serves both signing and encryption, so it is kept; one marked
      // "encryption" is skipped.
      if (!use.empty() && use != "signing") continue;
      xmlNode* info = FirstChild(key, kDSigNS, "KeyInfo");
      xmlNode* data = FirstChild(info, kDSigNS, "X509Data");
      for (xmlNode* cert : Children(data, kDSigNS, "X509Certificate")) {
        // A certificate that is not valid base64 is dropped, which is an error only if none
        // remain. Several may be kept, as during a key rollover. The DER itself is not parsed
        // here.
        if (auto der = base64::StdDecode(WithoutBlanks(Text(cert)))) {
          out.signing_certificates_der.push_back(std::move(*der));
        }
      }
    }
    if (out.entity_id.empty())
      return Fail("saml: IdP metadata without entityID", ErrorKind::kProtocol);
    if (out.signing_certificates_der.empty()) {
      return Fail("saml: IdP metadata without a signing certificate", ErrorKind::kProtocol);
    }
    return out;
  }
  return Fail("saml: no IDPSSODescriptor in the metadata", ErrorKind::kProtocol);
}

Result<IdPMetadata> FetchIdPMetadata(const std::string& url) {
  // The URL is checked before any request is made.
  if (auto ok = curl::CheckWebUrl(url); !ok) return std::unexpected(ok.error());
  auto reply = curl::Perform({.url = url,
                              .timeout = kMetadataTimeout,
                              .connect_timeout = kMetadataConnectTimeout,
                              .max_redirects = 3,
                              .max_body = kMaxMetadataSize});
  if (!reply) return std::unexpected(reply.error());
  // Only 200 counts as success; even a 204 is reported as a remote error.
  if (reply->status != 200) {
    return Fail(fmt::format("GET {}: {}", url, reply->status_text), ErrorKind::kRemote);
  }
  return ParseIdPMetadata(reply->body);
}

std::string RenderSPMetadata(const SPMetadataInput& sp) {
  std::string cert = base64::StdEncode(sp.certificate_der);
  // The numbered placeholders let {1} put the same certificate under both signing and encryption.
  // Base64 has no XML special characters, so cert needs no escaping, unlike the caller's id and
  // URLs.
  return fmt::format(
      R"(<EntityDescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" entityID="{0}">
  <SPSSODescriptor AuthnRequestsSigned="false" WantAssertionsSigned="true" protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol">
    <KeyDescriptor use="signing">
      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">
        <X509Data>
          <X509Certificate>{1}</X509Certificate>
        </X509Data>
      </KeyInfo>
    </KeyDescriptor>
    <KeyDescriptor use="encryption">
      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">
        <X509Data>
          <X509Certificate>{1}</X509Certificate>
        </X509Data>
      </KeyInfo>
    </KeyDescriptor>
    <SingleLogoutService Binding="{2}" Location="{3}"/>
    <NameIDFormat>urn:oasis:names:tc:SAML:2.0:nameid-format:transient</NameIDFormat>
    <AssertionConsumerService Binding="{4}" Location="{5}" index="1"/>
  </SPSSODescriptor>
</EntityDescriptor>
)",
      XmlEscape(sp.entity_id), cert, kRedirectBinding, XmlEscape(sp.slo_url), kPostBinding,
      XmlEscape(sp.acs_url));
}

}  // namespace orv::platform::saml
