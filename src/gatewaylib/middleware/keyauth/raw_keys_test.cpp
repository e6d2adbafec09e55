/*
 * Tests the key step and the bcrypt memory behind basic auth without a key store: sessions are put
 * straight into the process-wide session cache under the hashed key, and requests run with
 * blocking forbidden. A key that is not cached therefore shows up as a would-block outcome instead
 * of a lookup. The session cache is emptied before and after the tests that use it, so that no
 * entry passes between them.
 */
#include <gtest/gtest.h>

#include "gatewaylib/certs/certificate.hpp"
#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/keyauth/auth_key.hpp"
#include "gatewaylib/middleware/keyauth/basic_auth.hpp"
#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/secure/bcrypt.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

using test_support::CaseCode;
using test_support::kWouldBlockCase;

// Just one blank goes with the scheme: "BEARER  abc" keeps its second one and yields " abc", while
// "Bearer " yields an empty key. Without a blank the value is left whole, so a key that happens to
// start with "Bearer" survives.
TEST(AuthKey, BearerIsTakenOffInAnyCaseOnlyWithItsBlank) {
  struct Case {
    std::string_view given, key;
  } cases[] = {
      {"Bearer abc", "abc"}, {"bEaReR abc", "abc"}, {"BEARER  abc", " abc"},
      {"Bearer", "Bearer"},  {"Bearerabc", "Bearerabc"}, {"Bearer ", ""},
      {"abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripBearer(c.given), c.key) << c.given;
}

// On the I/O thread a key whose session is not cached moves the request to a worker before
// anything is changed; a cached one is bound there and then.
TEST(AuthKey, OnlyACachedSessionIsFoundOnTheIOThread) {
  // Configuration, error table and session cache are process-wide, so they are set afresh here
  // rather than inherited from an earlier test.
  config::SetGlobal(config::Config{});
  InstallOrvErrors(BuildOrvErrors({}));
  session::SessionCache().Flush();
  ApiContext api;
  api.spec = test_support::SpecFromJson({{"api_id", "a"}, {"org_id", "org1"}});
  AuthKey step;
  struct Case {
    std::string header;
    bool cached;
    // kWouldBlockCase is no HTTP status: it marks the outcome that asks for a worker. 200 marks a
    // request the step let through.
    int code;
  } cases[] = {
      {"", false, 401},
      {"org1-uncached", false, kWouldBlockCase},
      {"Bearer org1-cached", true, 200},
      {"abc", false, 403},  // too short to look for: refused on the spot
  };
  for (const auto& c : cases) {
    if (c.cached) {
      user::SessionState s;
      s.OrgID = "org1";
      // Stored under the hash of the bare key, although the request sends "Bearer org1-cached":
      // the hit proves that the scheme is taken off before the lookup.
      session::SessionCache().Set(storage::HashKey("org1-cached"), s);
    }
    platform::http::Request request;
    if (!c.header.empty()) request.headers.Set("Authorization", c.header);
    platform::http::Response response;
    ctx::RequestContext context;
    Exchange x{request, response, context, api};
    // Plays the I/O thread. With blocking allowed, the uncached key would be looked for further
    // instead of giving a would-block outcome.
    x.may_block = false;
    auto outcome = step.ProcessRequest(x, {});
    EXPECT_EQ(CaseCode(outcome), c.code) << c.header;
    // A session may be present only after success; a refused or postponed request must leave the
    // context without one.
    EXPECT_EQ(context.Session() != nullptr, c.code == 200) << c.header;
    if (c.code == 200) {
      EXPECT_EQ(context.AuthToken(), "org1-cached");
      // Binding a cached session must not by itself schedule a write of that session.
      EXPECT_FALSE(context.SessionUpdateScheduled());
    }
  }
  session::SessionCache().Flush();
}

// use_certificate: without a key, the client certificate's fingerprint names the key.
TEST(AuthKey, AClientCertificateStandsInForAMissingKey) {
  config::SetGlobal(config::Config{});
  InstallOrvErrors(BuildOrvErrors({}));
  session::SessionCache().Flush();
  ApiContext api;
  api.spec = test_support::SpecFromJson(
      {{"api_id", "a"}, {"org_id", "org1"}, {"auth", {{"use_certificate", true}}}});
  // The bytes need not parse as a certificate, since the fingerprint is simply their SHA-256
  // digest.
  const std::string der = "certificate bytes";
  // The expected key is the token generated from the organisation and the fingerprint, so the
  // session has to be cached under the hash of that whole token.
  const std::string key = session::GenerateToken("org1", certs::HexSHA256(der));
  session::SessionCache().Set(storage::HashKey(key), user::SessionState{});
  AuthKey step;
  struct Case {
    bool tls;
    bool certificate;
    int code;
  } cases[] = {{true, true, 200}, {false, true, 401}, {true, false, 401}};
  // The certificate counts only on a TLS request: the same bytes with tls false give 401, as does
  // TLS without a certificate.
  for (const auto& c : cases) {
    platform::http::Request request;
    request.tls = c.tls;
    if (c.certificate) request.peer_certificates_der = {der};
    platform::http::Response response;
    ctx::RequestContext context;
    Exchange x{request, response, context, api};
    x.may_block = false;
    EXPECT_EQ(CaseCode(step.ProcessRequest(x, {})), c.code) << c.tls << c.certificate;
    if (c.code == 200) {
      EXPECT_EQ(context.AuthToken(), key);
    }
  }
  session::SessionCache().Flush();
}

// The order of the checks matters, since each builds on what the earlier ones left in the cache.
// The non-blocking calls reveal that state: nullopt means nothing is remembered for this password,
// true means an earlier success is.
TEST(BasicAuth, ABcryptSuccessIsRememberedForThePasswordThatMatched) {
  // Cost 4 is the lowest bcrypt accepts, which keeps the test fast.
  std::string hash = *secure::BcryptHash("right", 4);
  // Nothing remembered yet: the check needs bcrypt, which never runs on an I/O thread.
  EXPECT_EQ(BcryptMatchesCached(hash, "right", 60, false), std::nullopt);
  EXPECT_EQ(BcryptMatchesCached(hash, "wrong", 60, true), false);
  // Still nullopt after the refusal above: failures are not remembered, so a wrong password costs
  // a bcrypt run each time.
  EXPECT_EQ(BcryptMatchesCached(hash, "wrong", 60, false), std::nullopt);
  EXPECT_EQ(BcryptMatchesCached(hash, "right", 60, true), true);
  EXPECT_EQ(BcryptMatchesCached(hash, "right", 60, false), true);
  // Another password is never taken for the remembered one.
  EXPECT_EQ(BcryptMatchesCached(hash, "righ", 60, false), std::nullopt);
  // The remembered success of "right" must not leak into this check, which runs bcrypt and gets a
  // real refusal.
  EXPECT_EQ(BcryptMatchesCached(hash, "wrong", 60, true), false);
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::keyauth
