/*
 * Drives signature checking through the whole key step instead of calling CheckRequestSignature
 * directly, so that the order of key lookup and signature check is tested as well. One cached
 * session serves the full table; each case builds its own API definition with different signature
 * settings and sends a digest computed here. Expected digests come from the plain hash helpers,
 * not from SignatureValidator, which makes them an independent check of the text being hashed.
 */
#include "gatewaylib/middleware/keyauth/request_signature.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/keyauth/auth_key.hpp"
#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/session/session_manager.hpp"
#include "gatewaylib/storage/key_hash.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/gatewaylib/outcome_code.hpp"

namespace orv::gatewaylib::middleware::keyauth {
namespace {

using test_support::CaseCode;

// Sent bare in the Authorization header, and also the first part of the signed text.
const std::string kSignedKey = "org1-signed";

// The hex signature of the key with `secret` at `at` (Unix seconds): the digest of the key,
// the secret and the time.
std::string HexSignature(std::string_view hasher, const std::string& secret, std::int64_t at) {
  // With secret "sec" at second 1700000000 the text is "org1-signedsec1700000000".
  const std::string text = kSignedKey + secret + std::to_string(at);
  return hasher == "MasheryMD5" ? secure::Md5Hex(text) : secure::Sha256Hex(text);
}

// The standard key step with validate_signature, for a key whose session is cached: the
// signature is checked after the key was found, and its failures carry the API's answer.
TEST(RequestSignature, CheckedByTheKeyStepAfterTheKeyWasFound) {
  // $secret_conf.sig in the table reads this entry. $secret_env.SIG_TEST reads the environment
  // variable set next, whose name has ORV_SECRET_ in front.
  config::SetGlobal([](config::Config& conf) { conf.Secrets = {{"sig", "conf-sec"}}; });
  ::setenv("ORV_SECRET_SIG_TEST", "env-sec", 1);
  InstallOrvErrors(BuildOrvErrors({}));
  session::SessionCache().Flush();
  user::SessionState session;
  session.OrgID = "org1";
  // Source of $orv_meta.sig: the secret "pre:$orv_meta.sig:post" becomes "pre:meta-sec:post", text
  // on both sides kept.
  session.MetaData = Json{{"sig", "meta-sec"}};
  session::SessionCache().Set(storage::HashKey(kSignedKey), session);

  // Read once for the table, while the step reads the clock itself for each case. The skew of 5
  // absorbs the seconds that pass between: a signature at now - 3 still has two to spare, and one
  // at now - 100 is far outside.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const Json standard = {{"algorithm", "MasheryMD5"}, {"header", "X-Signature"},
                         {"secret", "sec"}, {"allowed_clock_skew", 5}};
  // Copies the standard settings and overrides only the fields named in the patch, so each case
  // shows just what it changes.
  auto with = [&](const Json& patch) {
    Json signature = standard;
    signature.merge_patch(patch);
    return signature;
  };
  const std::string failed = "Request signature verification failed";
  struct Case {
    const char* name;
    Json signature;
    std::string header;  // the X-Signature value; none when empty
    int code;
    std::string error;
  } cases[] = {
      {"valid", standard, HexSignature("MasheryMD5", "sec", now), 200, ""},
      {"valid, upper-case digits", standard,
       [&] {
         std::string upper = HexSignature("MasheryMD5", "sec", now);
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       200, ""},
      {"valid within the skew", standard, HexSignature("MasheryMD5", "sec", now - 3), 200, ""},
      {"valid, SHA-256", with({{"algorithm", "MasherySHA256"}}),
       HexSignature("MasherySHA256", "sec", now), 200, ""},
      {"wrong secret", standard, HexSignature("MasheryMD5", "other", now), 401, failed},
      {"not hex", standard, "signature", 401, failed},
      {"missing header", standard, "", 401, failed},
      {"outside the skew", standard, HexSignature("MasheryMD5", "sec", now - 100), 401, failed},
      {"the API's own answer", with({{"error_code", 403}, {"error_message", "bad signature"}}),
       HexSignature("MasheryMD5", "other", now), 403, "bad signature"},
      {"empty secret", with({{"secret", ""}}), HexSignature("MasheryMD5", "", now), 401, failed},
      {"unknown algorithm", with({{"algorithm", "md5"}}), HexSignature("MasheryMD5", "sec", now),
       500, "internal server error"},
      // Variables: the secret they stand for counts, never their name, which anyone may know.
      {"configuration secret", with({{"secret", "$secret_conf.sig"}}),
       HexSignature("MasheryMD5", "conf-sec", now), 200, ""},
      {"signed with the variable's name", with({{"secret", "$secret_conf.sig"}}),
       HexSignature("MasheryMD5", "$secret_conf.sig", now), 401, failed},
      {"environment secret", with({{"secret", "$secret_env.SIG_TEST"}}),
       HexSignature("MasheryMD5", "env-sec", now), 200, ""},
      {"key meta data, around text", with({{"secret", "pre:$orv_meta.sig:post"}}),
       HexSignature("MasheryMD5", "pre:meta-sec:post", now), 200, ""},
      {"variable without a value", with({{"secret", "$secret_conf.none"}}),
       HexSignature("MasheryMD5", "", now), 401, failed},
  };
  // One step serves all cases, since what differs between them lives in the API definition and the
  // request.
  AuthKey step;
  for (const auto& c : cases) {
    ApiContext api;
    api.spec = test_support::SpecFromJson(
        {{"api_id", "a"}, {"org_id", "org1"},
         {"auth", {{"validate_signature", true}, {"signature", c.signature}}}});
    platform::http::Request request;
    // The key is the same valid one in each case, so a failure can only come from the signature
    // settings or the signature.
    request.headers.Set("Authorization", kSignedKey);
    if (!c.header.empty()) request.headers.Set("X-Signature", c.header);
    platform::http::Response response;
    ctx::RequestContext context;
    Exchange x{request, response, context, api};
    // The session is cached, so the step must finish without asking for a worker, signature check
    // included.
    x.may_block = false;
    auto outcome = step.ProcessRequest(x, {});
    EXPECT_EQ(CaseCode(outcome), c.code) << c.name << ": " << outcome.error.value_or("");
    // A request let through carries no error, which value_or turns into the empty string the table
    // expects.
    EXPECT_EQ(outcome.error.value_or(""), c.error) << c.name;
    // Holds for the refused cases too: the session is bound before the signature is checked, and a
    // refusal does not take it away.
    EXPECT_NE(context.Session(), nullptr) << c.name;
  }
  ::unsetenv("ORV_SECRET_SIG_TEST");
  // Puts back a configuration without the secret, so that later tests in this process do not see
  // it.
  config::SetGlobal(config::Config{});
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::keyauth
