// The JWT step on one request, with the key in the API definition (a base64 HMAC secret, or a
// PEM public key for RS256) and a session made from the token's claims and a policy: parsing,
// key decoding, signature and claims checks, policy application. No key store is attached, so
// nothing waits on Redis. Beside it, basic auth's bcrypt check when its success is remembered
// (the cache hit every request after the first pays), against bcrypt itself at the default cost.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/middleware/keyauth/basic_auth.hpp"
#include "gatewaylib/middleware/tokenauth/jwt.hpp"
#include "gatewaylib/session/policies.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "lib/secure/bcrypt.hpp"

namespace {

using namespace orv;
using namespace orv::gatewaylib;
using Json = nlohmann::json;

// Moves standard base64 into the URL alphabet that JWTs use, one character at a time: "a+b/"
// becomes "a-b_". Padding is not touched here, so its absence rests on RawStdEncode.
std::string B64Url(std::string_view bytes) {
  std::string out = base64::RawStdEncode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// The token is signed with the key that the API's definition carries, so the two only work as a
// pair from the same Make call.
struct Setup {
  std::shared_ptr<middleware::ApiContext> api;
  std::string token;
};

// Replaces the process-wide configuration and policies before building the pair. Policy p1 must
// exist under org1, because the definition below names it as the default policy and belongs to
// that organisation.
Setup Make(bool rsa) {
  config::SetGlobal(config::Config{});
  session::SetPolicies({{"p1", user::Policy{.OrgID = "org1", .Rate = 10, .Per = 1}}});
  // The signature covers exactly these bytes, header and claims joined by a dot, and the same
  // string is reused in the returned token; encoding it a second time could break the match. The
  // exp claim is the start of 2100 in Unix seconds, so the token doesn't expire during a run.
  const std::string input = B64Url(record::DumpJson(Json{{"alg", rsa ? "RS256" : "HS256"}})) + "." +
                            B64Url(record::DumpJson(Json{{"sub", "user-1"}, {"exp", 4102444800}}));
  std::string source, signature;
  if (rsa) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the PEM text has to be copied into source
    // before BIO_free.
    long len = BIO_get_mem_data(bio, &data);
    source = std::string(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    std::size_t size = 0;
    // With a null output buffer this only reports the size needed, and the second call signs. A
    // 2048-bit RSA key gives 256 bytes.
    EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    signature.resize(size);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  } else {
    // The HMAC is made with these raw bytes, while the definition gets them in base64, so the step
    // has to decode its key first.
    source = "a-secret-of-thirty-two-bytes!!!!";
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), source.data(), static_cast<int>(source.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    // The buffer has room for the largest digest, so only the len bytes written are taken: 32 for
    // SHA-256.
    signature.assign(reinterpret_cast<char*>(mac), len);
  }
  Json d = {{"api_id", "a"}, {"org_id", "org1"}, {"enable_jwt", true},
            {"jwt_signing_method", rsa ? "rsa" : "hmac"}, {"jwt_source", base64::StdEncode(source)},
            {"jwt_default_policies", {"p1"}}, {"proxy", {{"listen_path", "/a/"}}}};
  apidef::APIDefinition definition;
  (void)record::FromJson(record::DumpJson(d), definition);
  auto api = std::make_shared<middleware::ApiContext>();
  api->spec = apispec::MakeSpec(std::move(definition), config::Global());
  return {api, input + "." + B64Url(signature)};
}

// Setup and Init stay outside the timed loop. The request is reused, but response and context are
// new on each pass, so nothing one pass stored there reaches the next.
void Run(benchmark::State& state, bool rsa) {
  Setup setup = Make(rsa);
  middleware::tokenauth::JWTMiddleware step;
  step.Init(*setup.api);
  platform::http::Request request;
  request.method = "GET";
  request.path = "/a/";
  request.headers.Set("Authorization", "Bearer " + setup.token);
  for (auto _ : state) {
    platform::http::Response response;
    ctx::RequestContext context;
    middleware::Exchange x{request, response, context, *setup.api};
    auto outcome = step.ProcessRequest(x, Json());
    // A refused token would leave the timing of a shorter path looking like a good result, so it
    // is reported as an error.
    if (outcome.flow != middleware::Flow::kNext) {
      state.SkipWithError(outcome.error.value_or("refused").c_str());
    }
    benchmark::DoNotOptimize(context);
  }
}

void BM_JwtHS256(benchmark::State& state) { Run(state, false); }
void BM_JwtRS256(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_JwtHS256);
BENCHMARK(BM_JwtRS256);

const std::string& BenchBcryptHash() {
  // The static runs the slow hash once, on the first call, and both bcrypt benchmarks then check
  // against the same value.
  static const std::string hash = *secure::BcryptHash("s3cret-password");
  return hash;
}

void BM_BcryptCacheHit(benchmark::State& state) {
  const std::string& hash = BenchBcryptHash();
  // Runs once before timing, with the last argument true, so that the success is remembered. The
  // loop passes false and expects a match from what was stored here.
  if (middleware::keyauth::BcryptMatchesCached(hash, "s3cret-password", 60, true) != true) {
    state.SkipWithError("the password does not match");
  }
  for (auto _ : state) {
    auto matched = middleware::keyauth::BcryptMatchesCached(hash, "s3cret-password", 60, false);
    if (matched != true) state.SkipWithError("not remembered");
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_BcryptCacheHit);

void BM_BcryptUncached(benchmark::State& state) {
  const std::string& hash = BenchBcryptHash();
  for (auto _ : state) benchmark::DoNotOptimize(secure::BcryptMatches(hash, "s3cret-password"));
}
// Bcrypt is slow by design, so this row is shown in milliseconds.
BENCHMARK(BM_BcryptUncached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
