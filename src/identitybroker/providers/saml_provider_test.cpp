/*
 * Drives SAMLProvider through whole logins against a test identity provider. Begin calls Handle
 * and keeps the tracking cookie, RequestIdOf unpacks the request id from the redirect, Parts
 * describes a response to that id, and Post delivers the signed result to HandleCallback. Begin
 * has to come before Post, which sends the cookie of the latest Begin. A recording handler shows
 * whether a user came through, and the captured log explains a refusal. The last test covers
 * ResolveAgainstBase on its own.
 */
#include "identitybroker/providers/saml_provider.hpp"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/providerkinds/provider_factory.hpp"
#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_text.hpp"
#include "platform/http/message/url.hpp"
#include "platform/saml/deflate.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/identitybroker/memory_backend.hpp"
#include "tests/support/identitybroker/recording_handler.hpp"
#include "tests/support/identitybroker/saml_idp.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace http = platform::http;
using Json = record::Json;
using test_support::SamlResponseParts;

constexpr const char* kSamlFailure = "https://portal.example/saml-failed";
const std::string kClaims = "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/";

// Gives the first value of the key, or "" when it is missing. In a URL without '?', npos + 1 wraps
// to 0, so the whole text is parsed as the query.
std::string SamlQueryValue(std::string_view url, const char* key) {
  auto values = http::ParseQuery(url.substr(url.find('?') + 1));
  auto it = values.find(key);
  return it == values.end() ? "" : it->second.front();
}

class SAMLProviderTest : public ::testing::Test {
 protected:
  SAMLProviderTest() {
    // Middlewares are kept outside the fixture by profile id, and many tests use "p1", so what an
    // earlier test built is dropped first.
    ForgetSAMLMiddlewares();
    SetSAMLHomeDir(idp_.home());
  }
  // A destructor body runs before the members are destroyed, so the home setting stops pointing at
  // idp_.home() while idp_ still exists.
  ~SAMLProviderTest() override { SetSAMLHomeDir(""); }

  Json Config(const std::string& base = "https://sso.example/") const {
    return {{"IDPMetadataURL", idp_.metadata_url()},
            {"CertLocation", "sp.pem"},
            {"SAMLBaseURL", base},
            {"FailureRedirect", kSamlFailure}};
  }

  // A refused configuration comes back as Init's error, so a test never holds a half-initialised
  // provider. All providers of one test share handler_, and their users collect in the same list.
  Result<std::unique_ptr<SAMLProvider>> Make(const Json& config, const std::string& id = "p1") {
    auto provider = std::make_unique<SAMLProvider>();
    quelp::Profile profile;
    profile.ID = id;
    if (auto ok = provider->Init(handler_, profile, record::DumpJson(config)); !ok) {
      return std::unexpected(ok.error());
    }
    return provider;
  }

  http::Response Begin(SAMLProvider& provider, const std::string& id = "p1") {
    http::Request r;
    r.method = "GET";
    r.target = r.path = "/auth/" + id + "/saml";
    http::Response w;
    provider.Handle(w, r, {});
    std::string set_cookie(w.Header().Get("Set-Cookie"));
    // Keeps the name=value part: "saml_x=y; Path=/auth" becomes "saml_x=y". The attributes after
    // the first ';' are instructions to the browser, which does not send them back.
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    return w;
  }

  // The id of the AuthnRequest that a Redirect-binding begin carries.
  static std::string RequestIdOf(const http::Response& begun) {
    // The Redirect binding deflates the XML, encodes it as base64 and puts it into the query, so
    // the steps are undone in reverse order. A failure in either step ends as an empty text, in
    // which no ID is found, and the function returns "" before xml is dereferenced.
    auto deflated =
        base64::StdDecode(SamlQueryValue(begun.Header().Get("Location"), "SAMLRequest"));
    auto xml = platform::saml::InflateRaw(deflated.value_or(""), 1 << 20);
    auto at = xml.value_or("").find("ID=\"");
    if (at == std::string::npos) return "";
    // The 4 is the length of ID=" including its quote. For ID="id-7" at position 0 the closing
    // quote is at 8, and 8 - 0 - 4 leaves the four characters id-7.
    return xml->substr(at + 4, xml->find('"', at + 4) - at - 4);
  }

  http::Response Post(SAMLProvider& provider, const std::string& saml_response,
                      bool with_cookie = true) {
    http::Request r;
    r.method = "POST";
    r.target = r.path = "/auth/p1/saml/callback";
    r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    if (with_cookie) r.headers.Set("Cookie", cookie_);
    // Base64 may contain '+', which form decoding reads as a space, so the response is
    // percent-encoded. The RelayState is a fixed x, yet logins succeed with it: the pending
    // request is found through the cookie.
    r.body = "SAMLResponse=" + percent::QueryEscape(saml_response) + "&RelayState=x";
    http::Response w;
    provider.HandleCallback(w, r, error::HandleError);
    return w;
  }

  // The acs and audience values match what Config() and the id "p1" lead to; a provider with
  // another base URL or id would refuse these parts. "groups" with two values and "empty" with
  // none exercise the joining of attribute values.
  SamlResponseParts Parts(const std::string& request_id) const {
    return {.in_response_to = request_id,
            .acs = "https://sso.example/auth/p1/saml/callback",
            .audience = "https://sso.example/auth/p1/saml/metadata",
            .attributes = {{kClaims + "emailaddress", {"eve@corp.example"}},
                           {kClaims + "givenname", {"Eve"}},
                           {kClaims + "surname", {"Ng"}},
                           {"groups", {"admins", "staff"}},
                           {"empty", {}}}};
  }

  test_support::SamlIdP idp_;
  std::shared_ptr<test_support::RecordingIdentityHandler> handler_ =
      std::make_shared<test_support::RecordingIdentityHandler>();
  std::string cookie_;
  // Collects the broker's log entries, so that a failed expectation can print why a response was
  // refused.
  test_support::CapturedEntries log_{log::Get()};
};

TEST_F(SAMLProviderTest, RedirectBindingCarriesRequestAndTrackingCookie) {
  auto provider = Make(Config());
  ASSERT_TRUE(provider) << provider.error().message;
  auto w = Begin(**provider);
  EXPECT_EQ(w.Status(), 302);
  const std::string location(w.Header().Get("Location"));
  EXPECT_TRUE(location.starts_with(idp_.stub().url() + "/sso/redirect?SAMLRequest=")) << location;
  const std::string relay = SamlQueryValue(location, "RelayState");
  ASSERT_FALSE(relay.empty());
  const std::string set_cookie(w.Header().Get("Set-Cookie"));
  EXPECT_TRUE(set_cookie.starts_with("saml_" + relay + "=")) << set_cookie;
  // The response comes back as a POST from the identity provider's site, and a browser attaches
  // the cookie to such a request only with SameSite=None, which in turn needs Secure. The Path
  // keeps the cookie to the callback.
  for (const char* part :
       {"Path=/auth/p1/saml/callback", "Max-Age=90", "HttpOnly", "Secure", "SameSite=None"}) {
    EXPECT_NE(set_cookie.find(part), std::string::npos) << part << " in " << set_cookie;
  }
  auto xml = platform::saml::InflateRaw(
      base64::StdDecode(SamlQueryValue(location, "SAMLRequest")).value_or(""), 1 << 20);
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find(R"(AssertionConsumerServiceURL="https://sso.example/auth/p1/saml/callback")"),
            std::string::npos)
      << *xml;
  EXPECT_NE(xml->find(">https://sso.example/auth/p1/saml/metadata</saml:Issuer>"),
            std::string::npos);
}

TEST_F(SAMLProviderTest, PostBindingPageAllowsExactlyItsOwnScript) {
  // This identity provider offers no redirect location. Config() names no binding, so Handle has
  // to fall back to HTTP-POST.
  test_support::SamlIdP post_only(false);
  // Has to come before Make, because Init builds the middleware, and with it loads the
  // certificate, from the home directory set at that time.
  SetSAMLHomeDir(post_only.home());
  auto config = Config();
  config["IDPMetadataURL"] = post_only.metadata_url();
  auto provider = Make(config);
  ASSERT_TRUE(provider) << provider.error().message;
  auto w = Begin(**provider);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-type"), "text/html");
  const std::string body(w.Body());
  EXPECT_TRUE(body.starts_with("<!DOCTYPE html><html><body><form method=\"post\" action=\"" +
                               post_only.stub().url() + "/sso/post\""))
      << body;
  // A browser hashes the exact bytes between the script tags, so the test does the same; the 8
  // skips "<script>". One changed character in the script without a matching change in the policy
  // makes the comparison below fail.
  auto open = body.find("<script>") + 8;
  const std::string script = body.substr(open, body.find("</script>") - open);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  const std::string hash =
      base64::StdEncode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  EXPECT_EQ(
      w.Header().Get("Content-Security-Policy"),
      "default-src; script-src 'sha256-" + hash + "'; reflected-xss block; referrer no-referrer;");
}

TEST_F(SAMLProviderTest, SignedResponseReachesTheIdentityHandler) {
  // Both ways of signing have to be accepted. The list of users is cleared so that at(0) is the
  // user of this round, and a new Begin gives the round its own pending request.
  for (bool sign_response : {false, true}) {
    handler_->users.clear();
    auto provider = Make(Config());
    ASSERT_TRUE(provider) << provider.error().message;
    auto parts = Parts(RequestIdOf(Begin(**provider)));
    parts.sign_response = sign_response;
    auto w = Post(**provider, idp_.Sign(idp_.ResponseXml(parts)));
    // Stops here on a refused login, before users.at(0) would throw on an empty list, and prints
    // the status, the redirect target and the log.
    ASSERT_EQ(w.Body(), "signed in")
        << sign_response << ": " << w.Status() << " " << w.Header().Get("Location") << "\n"
        << log_.AllText();
    const auto& user = handler_->users.at(0);
    EXPECT_EQ(user.UserID, "subject-7");
    EXPECT_EQ(user.Email, "eve@corp.example");
    EXPECT_EQ(user.FirstName, "Eve");
    EXPECT_EQ(user.Provider, "SAMLProvider");
    EXPECT_EQ(user.RawData["groups"], "admins staff");
    EXPECT_EQ(user.RawData["empty"], "");
  }
}

TEST_F(SAMLProviderTest, EmailFallsBackToTheNameClaim) {
  auto provider = Make(Config());
  ASSERT_TRUE(provider);
  auto parts = Parts(RequestIdOf(Begin(**provider)));
  // Replaces the whole attribute list, so the email claim is absent and not merely empty; an empty
  // one would not lead to the fallback.
  parts.attributes = {{kClaims + "name", {"named@corp.example"}}};
  Post(**provider, idp_.Sign(idp_.ResponseXml(parts)));
  ASSERT_EQ(handler_->users.size(), 1u) << log_.AllText();
  EXPECT_EQ(handler_->users[0].Email, "named@corp.example");
  EXPECT_EQ(handler_->users[0].UserID, "subject-7") << "two people of one name stay two users";
}

// One Begin serves all the cases: Post sends the same cookie again, and HandleCallback returns on
// a refused response before it spends an assertion.
TEST_F(SAMLProviderTest, RefusedResponsesRedirectToTheFailurePage) {
  auto provider = Make(Config());
  ASSERT_TRUE(provider);
  const std::string id = RequestIdOf(Begin(**provider));
  auto with = [&](auto change) {
    auto parts = Parts(id);
    change(parts);
    return idp_.Sign(idp_.ResponseXml(parts));
  };
  // The fixed assertion id gives the edits below a known text to find. SignXml returns plain XML,
  // where Sign returns the posted form, so the document can be altered after signing and encoded
  // later.
  auto good_parts = Parts(id);
  good_parts.assertion_id = "assert-1";
  const std::string good = idp_.SignXml(idp_.ResponseXml(good_parts));
  std::string tampered = good;
  // Swaps three characters for three, so the XML stays well-formed and no longer matches its
  // signature.
  tampered.replace(tampered.find("eve@corp.example"), 3, "mal");
  // The signed assertion moved into Extensions, an unsigned one in its place.
  std::string wrapped = good;
  {
    const auto start = wrapped.find("<saml:Assertion");
    // The 17 is the length of "</saml:Assertion>", so the cut includes the closing tag.
    const auto end = wrapped.find("</saml:Assertion>") + 17;
    const std::string signed_assertion = wrapped.substr(start, end - start);
    // The copy gets another subject and an ID of its own and loses its signature, while the signed
    // original stays in the document. Code that verified one element and read the identity from
    // the other would sign in "admin".
    std::string evil = signed_assertion;
    evil.replace(evil.find("subject-7"), 9, "admin");
    evil.replace(evil.find("ID=\"assert-1\""), 13, "ID=\"evil-1\"");
    evil.erase(evil.find("<ds:Signature"),
               evil.find("</ds:Signature>") + 15 - evil.find("<ds:Signature"));
    wrapped.replace(start, end - start,
                    "<samlp:Extensions>" + signed_assertion + "</samlp:Extensions>" + evil);
  }
  // The response is taken from its root element on, because an XML declaration may stand only at
  // the very start and the document type must precede the root. Entity b expands to four times the
  // ten characters of a, 40 in all; the response is to be refused for carrying such a document
  // type.
  const std::string doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;\">]>" +
      good.substr(good.find("<samlp:Response"));
  test_support::SamlIdP impostor;  // a key of its own, in no metadata of ours
  struct Case {
    const char* name;
    std::string posted;
    // Set to false by the missing-cookie case alone. The response there is properly signed and
    // answers the right id, so the pending request is all that it lacks.
    bool cookie = true;
  };
  // In the oversized case, 300 << 10 gives 307,200 characters. That is a multiple of four and uses
  // one base64 letter, so the text is valid base64, unlike the "%%%" case.
  for (const auto& c : {
           Case{"tampered signature", base64::StdEncode(tampered)},
           Case{"signed by another key", impostor.Sign(idp_.ResponseXml(Parts(id)))},
           Case{"wrapped assertion", base64::StdEncode(wrapped)},
           Case{"wrong audience", with([](auto& p) { p.audience = "https://other.example/sp"; })},
           Case{"wrong destination",
                with([](auto& p) { p.destination = "https://other.example/acs"; })},
           Case{"expired", with([](auto& p) { p.shift = std::chrono::seconds(-3600); })},
           Case{"unsolicited", with([](auto& p) { p.in_response_to = "id-someone-else"; })},
           Case{"no tracking cookie", idp_.Sign(idp_.ResponseXml(Parts(id))), false},
           Case{"another issuer", with([](auto& p) { p.issuer = "https://evil.example/idp"; })},
           Case{"unsigned", base64::StdEncode(idp_.ResponseXml(Parts(id)))},
           Case{"not base64", "%%%"},
           Case{"not XML", base64::StdEncode("<samlp:Response")},
           Case{"document type with entities", base64::StdEncode(doctype)},
           Case{"oversized", std::string(300 << 10, 'A')},
       }) {
    auto w = Post(**provider, c.posted, c.cookie);
    // To the browser the refusals look alike, a 301 to the configured failure page; the reason
    // goes to the log. The case name tells which one failed.
    EXPECT_EQ(w.Status(), 301) << c.name;
    EXPECT_EQ(w.Header().Get("Location"), kSamlFailure) << c.name;
  }
  EXPECT_TRUE(handler_->users.empty());
}

TEST_F(SAMLProviderTest, EachProfileKeepsItsOwnServiceProvider) {
  auto first = Make(Config(), "p1");
  auto second = Make(Config("https://other.example/sso"), "p2");
  ASSERT_TRUE(first && second);
  http::Response w;
  (*second)->HandleMetadata(w, http::Request{});
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/samlmetadata+xml");
  EXPECT_NE(w.Body().find(R"(entityID="https://other.example/auth/p2/saml/metadata")"),
            std::string::npos)
      << w.Body();
  EXPECT_NE(w.Body().find(R"(Location="https://other.example/auth/p2/saml/callback" index="1")"),
            std::string::npos);
  EXPECT_NE(w.Body().find("\n  <SPSSODescriptor"), std::string::npos) << "two-space indent";
  http::Response w1;
  (*first)->HandleMetadata(w1, http::Request{});
  EXPECT_NE(w1.Body().find(R"(entityID="https://sso.example/auth/p1/saml/metadata")"),
            std::string::npos);
  // A changed profile builds its provider again; an unchanged one fetches nothing more.
  const int fetched = idp_.stub().Hits("/metadata");
  ASSERT_TRUE(Make(Config(), "p1"));
  EXPECT_EQ(idp_.stub().Hits("/metadata"), fetched);
  auto changed = Config();
  changed["ForceAuthentication"] = true;
  ASSERT_TRUE(Make(changed, "p1"));
  EXPECT_EQ(idp_.stub().Hits("/metadata"), fetched + 1);
}

TEST_F(SAMLProviderTest, BadSettingsRefuseTheProfileAndAreTriedAgain) {
  struct Case {
    const char* name;
    Json change;
  };
  for (const auto& c : {
           Case{"certificate outside home",
                {{"CertLocation", "/etc/ssl/certs/ca-certificates.crt"}}},
           Case{"dot-dot", {{"CertLocation", "../sp.pem"}}},
           Case{"missing certificate", {{"CertLocation", "none.pem"}}},
           Case{"metadata URL not http", {{"IDPMetadataURL", "file:///etc/passwd"}}},
           Case{"metadata not found", {{"IDPMetadataURL", idp_.stub().url() + "/nothing"}}},
           Case{"base URL not a URL", {{"SAMLBaseURL", "sso"}}},
           Case{"wrong JSON type", {{"ForceAuthentication", "yes"}}},
       }) {
    // Overrides one setting of an otherwise good configuration. The cases share the id "bad", so a
    // failure that was kept would show up again in the good Make after the loop.
    auto config = Config();
    config.update(c.change);
    EXPECT_FALSE(Make(config, "bad")) << c.name;
    EXPECT_EQ(KeptMiddleware("bad"), nullptr) << c.name;
  }
  EXPECT_TRUE(Make(Config(), "bad")) << "a failed build is not kept";
  // Through the factory the failure is the 400 of an uninitialisable provider.
  quelp::Profile p;
  p.ID = "bad2";
  p.ProviderName = "SAMLProvider";
  p.ActionType = std::string(quelp::kGenerateOrLoginUserProfile);
  p.ProviderConfig = Config();
  p.ProviderConfig["CertLocation"] = "../x.pem";
  EXPECT_TRUE(
      GetProfileProvider(p, orvapi::OrvAPI{}, std::make_shared<test_support::MemoryBackend>())
          .error);
}

TEST_F(SAMLProviderTest, BindingChoices) {
  auto config = Config();
  config["SAMLBinding"] = "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST";
  auto post = Make(config, "p3");
  ASSERT_TRUE(post);
  EXPECT_NE(Begin(**post, "p3").Body().find("/sso/post"), std::string::npos);
  // An unknown binding does not make Init fail. It shows at the begin, where Handle returns before
  // it creates a request, which leaves the default status, an empty body and no cookie.
  config["SAMLBinding"] = "urn:example:other";
  auto other = Make(config, "p4");
  ASSERT_TRUE(other);
  auto w = Begin(**other, "p4");
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(), "");
  EXPECT_FALSE(w.Header().Has("Set-Cookie"));
  // Handle compares r.path with the callback path before anything else, so the request needs
  // neither a method nor a cookie.
  http::Request on_acs;
  on_acs.path = "/auth/p1/saml/callback";
  auto begin_on_acs = Make(Config());
  http::Response acs;
  (*begin_on_acs)->Handle(acs, on_acs, {});
  EXPECT_EQ(acs.Status(), 301);
}

// Follows the usual resolution of relative URLs: whatever stands after the last '/' of the base
// path is replaced. ".../sso" loses its segment and ".../sso/" keeps it, while "/a/b?q=1" is cut
// to "/a/", so the query goes as well.
TEST(ResolveAgainstBase, TrailingSlashKeepsTheLastSegment) {
  EXPECT_EQ(ResolveAgainstBase("https://h.example/sso", "auth/p/saml/callback"),
            "https://h.example/auth/p/saml/callback");
  EXPECT_EQ(ResolveAgainstBase("https://h.example/sso/", "auth/p/saml/callback"),
            "https://h.example/sso/auth/p/saml/callback");
  EXPECT_EQ(ResolveAgainstBase("https://h.example", "auth/x"), "https://h.example/auth/x");
  EXPECT_EQ(ResolveAgainstBase("https://h.example/a/b?q=1", "auth/x"),
            "https://h.example/a/auth/x");
}

}  // namespace
}  // namespace orv::identitybroker::providers
