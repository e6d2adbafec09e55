/*
 * Plays the provider's side of a SAML sign-in with real RSA keys, from published metadata to
 * posted response. Construction makes one key and self-signed certificate for the IdP and one for
 * the SP through openssl, then publishes the IdP's certificate in the metadata. ResponseXml writes
 * a response holding one unfilled signature template, and Sign has xmlsec1 fill it and encodes the
 * result. XML edited before signing is signed as edited, while an edit to the signed part
 * afterwards breaks the signature. The stub's URL supplies the metadata address, the entity ID and
 * the default issuer.
 */
#pragma once
// A stand-in SAML identity provider for service-provider tests: its metadata served on a
// loopback port, and responses that the xmlsec1 command signs with the IdP's key (an
// implementation of XML signatures independent of the server's). It also makes the SP's
// certificate file (an RSA key with its certificate, one PEM file) in `home()`.
//
//   SamlIdP idp;                                   // offers both bindings
//   config: IDPMetadataURL = idp.metadata_url(), CertLocation = "sp.pem", home = idp.home()
//   auto xml = idp.ResponseXml({.in_response_to = id, .acs = acs, .audience = entity_id});
//   std::string posted = idp.Sign(xml);            // base64 of the signed response
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lib/base64/base64.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

// What a test chooses about one response. The texts go into the XML as they stand, so a value
// containing & or < must arrive already escaped.
struct SamlResponseParts {
  // Written both on the response and in the bearer confirmation, so the two places agree.
  std::string in_response_to;
  std::string acs;
  std::string audience;
  std::string name_id = "subject-7";
  std::string destination;  // the ACS when empty
  std::string issuer;       // the IdP when empty
  // Counted from the shifted now, not the real one: with shift -600 s and 300 s here, the response
  // expired 300 s ago.
  std::chrono::seconds valid_for{300};
  std::chrono::seconds shift{0};  // moves every instant (negative: in the past)
  // name, values
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
  bool sign_response = false;  // the whole response instead of the assertion
  // A fixed value lets two responses carry the same assertion ID, as a replayed assertion would.
  std::string assertion_id;    // a new one for every response when empty, as an IdP gives
};

class SamlIdP {
 public:
  explicit SamlIdP(bool offer_redirect = true) {
    // The -nodes option leaves the key without a passphrase, so xmlsec1 can read it later without
    // a prompt. Run throws if openssl fails, and then no object exists.
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key(), "-out",
         cert(), "-days", "2", "-subj", "/CN=test idp"});
    const std::string sp_key = dir_.path() + "/sp.key", sp_cert = dir_.path() + "/sp.crt";
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", sp_key, "-out",
         sp_cert, "-days", "2", "-subj", "/CN=test sp"});
    // Only the joined file goes into home_; the separate SP key and certificate stay in dir_ with
    // the IdP's own files.
    Write(home_.path() + "/sp.pem", Read(sp_cert) + Read(sp_key));
    std::string der_b64;
    std::istringstream pem(Read(cert()));
    // X509Certificate holds the bare base64 of the DER, so the BEGIN and END lines are skipped and
    // getline drops the line breaks.
    for (std::string line; std::getline(pem, line);) {
      if (!line.starts_with("-----")) der_b64 += line;
    }
    std::string sso;
    // The POST endpoint below is offered in either case; without this one the metadata names
    // HTTP-POST as the sole sign-in binding.
    if (offer_redirect) {
      sso += fmt::format(
          R"(<md:SingleSignOnService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect" Location="{}/sso/redirect"/>)",
          stub_.url());
    }
    sso += fmt::format(
        R"(<md:SingleSignOnService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST" Location="{}/sso/post"/>)",
        stub_.url());
    // The metadata text is built once, here, so a later change to what the IdP offers needs a new
    // answer set through stub().
    stub_.On(
        "GET", "/metadata",
        {.content_type = "application/samlmetadata+xml",
         .body = fmt::format(
             R"(<md:EntityDescriptor xmlns:md="urn:oasis:names:tc:SAML:2.0:metadata" entityID="{0}"><md:IDPSSODescriptor protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol"><md:KeyDescriptor use="signing"><ds:KeyInfo xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:X509Data><ds:X509Certificate>{1}</ds:X509Certificate></ds:X509Data></ds:KeyInfo></md:KeyDescriptor>{2}</md:IDPSSODescriptor></md:EntityDescriptor>)",
             entity_id(), der_b64, sso)});
  }

  std::string entity_id() const { return stub_.url() + "/idp"; }
  std::string metadata_url() const { return stub_.url() + "/metadata"; }
  const std::string& home() const { return home_.path(); }
  HttpStub& stub() { return stub_; }

  // Gives the unsigned XML; it must pass through Sign or SignXml before its digest and signature
  // values are filled.
  std::string ResponseXml(const SamlResponseParts& p) const {
    // Every instant below derives from this one. With shift 600 s, NotBefore lies 570 s ahead of
    // the real time, so the assertion is not valid yet.
    const auto now = std::chrono::system_clock::now() + p.shift;
    auto at = [](std::chrono::system_clock::time_point t) {
      // The cast to whole seconds keeps a fraction out of %S; system_clock counts in UTC, which
      // the Z suffix states.
      return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z",
                         std::chrono::time_point_cast<std::chrono::seconds>(t));
    };
    std::string attributes;
    for (const auto& [name, values] : p.attributes) {
      attributes += fmt::format(R"(<saml:Attribute Name="{}">)", name);
      for (const auto& v : values) {
        attributes += fmt::format("<saml:AttributeValue>{}</saml:AttributeValue>", v);
      }
      attributes += "</saml:Attribute>";
    }
    const std::string issuer = p.issuer.empty() ? entity_id() : p.issuer;
    // Must name the same ID as the Response element in the template below, or xmlsec1 finds
    // nothing to sign.
    const std::string response_signature = p.sign_response ? Signature("resp-1") : "";
    const std::string assertion_id = p.assertion_id.empty() ? NewAssertionId() : p.assertion_id;
    // Exactly one of the two signatures is non-empty, so xmlsec1 has a single template to fill.
    const std::string assertion_signature = p.sign_response ? "" : Signature(assertion_id);
    // Each signature slot comes directly after its Issuer, the place the SAML schema gives it.
    return fmt::format(
        R"(<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="resp-1" Version="2.0" IssueInstant="{now}" Destination="{dest}" InResponseTo="{irt}">)"
        R"(<saml:Issuer>{issuer}</saml:Issuer>{rsig})"
        R"(<samlp:Status><samlp:StatusCode Value="urn:oasis:names:tc:SAML:2.0:status:Success"/></samlp:Status>)"
        R"(<saml:Assertion ID="{aid}" Version="2.0" IssueInstant="{now}"><saml:Issuer>{issuer}</saml:Issuer>{asig})"
        R"(<saml:Subject><saml:NameID>{nameid}</saml:NameID><saml:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:bearer"><saml:SubjectConfirmationData InResponseTo="{irt}" NotOnOrAfter="{exp}" Recipient="{acs}"/></saml:SubjectConfirmation></saml:Subject>)"
        R"(<saml:Conditions NotBefore="{nb}" NotOnOrAfter="{exp}"><saml:AudienceRestriction><saml:Audience>{aud}</saml:Audience></saml:AudienceRestriction></saml:Conditions>)"
        R"(<saml:AttributeStatement>{attrs}</saml:AttributeStatement></saml:Assertion></samlp:Response>)",
        fmt::arg("now", at(now)), fmt::arg("dest", p.destination.empty() ? p.acs : p.destination),
        fmt::arg("irt", p.in_response_to), fmt::arg("issuer", issuer),
        fmt::arg("rsig", response_signature), fmt::arg("asig", assertion_signature),
        fmt::arg("nameid", p.name_id), fmt::arg("exp", at(now + p.valid_for)),
        fmt::arg("nb", at(now - std::chrono::seconds(30))), fmt::arg("acs", p.acs),
        fmt::arg("aud", p.audience), fmt::arg("attrs", attributes), fmt::arg("aid", assertion_id));
  }

  // The template signed by xmlsec1, as XML text.
  std::string SignXml(const std::string& xml) const {
    // The file names are fixed, so each call overwrites the last one's files and calls on one
    // object must not overlap.
    const std::string in = dir_.path() + "/in.xml", out = dir_.path() + "/out.xml";
    Write(in, xml);
    // Without a DTD the XML parser does not know that ID is an identifier; the --id-attr options
    // declare it for both elements, so the "#..." reference resolves whichever of them is signed.
    Run({"xmlsec1", "--sign", "--privkey-pem", key() + "," + cert(), "--id-attr:ID",
         "urn:oasis:names:tc:SAML:2.0:assertion:Assertion", "--id-attr:ID",
         "urn:oasis:names:tc:SAML:2.0:protocol:Response", "--output", out, in});
    return Read(out);
  }
  // What the browser posts: the signed response in base64.
  std::string Sign(const std::string& xml) const { return base64::StdEncode(SignXml(xml)); }

 private:
  static std::string NewAssertionId() {
    // The counter is shared by all SamlIdP objects in the process, and the random part tells
    // separate test runs apart. With run 42 the first ID is assert-0000002a-1.
    static std::atomic<unsigned> made{0};
    static const unsigned run = std::random_device{}();
    return fmt::format("assert-{:08x}-{}", run, ++made);
  }
  // An enveloped-signature template for the element with this ID. DigestValue and SignatureValue
  // stay empty for xmlsec1 to fill, and the enveloped transform leaves the signature itself out of
  // the digest.
  static std::string Signature(const std::string& id) {
    return fmt::format(
        R"(<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI="#{}"><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue></ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue></ds:SignatureValue></ds:Signature>)",
        id);
  }
  std::string key() const { return dir_.path() + "/idp.key"; }
  std::string cert() const { return dir_.path() + "/idp.crt"; }
  // A non-zero exit becomes an exception carrying the program's output, so SignXml never goes on
  // to read an out.xml left by an earlier call.
  static void Run(const std::vector<std::string>& argv) {
    auto run = RunProgram(argv);
    if (run.status != 0) throw std::runtime_error(argv[0] + " failed: " + run.output);
  }
  // A file that cannot be opened reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The stream closes on return, so the whole text is written out before a program started next
  // reads it.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  TempDir dir_;
  TempDir home_;
  HttpStub stub_{{.status = 404, .body = ""}};
};

}  // namespace orv::test_support
