#pragma once
// A stand-in OpenID Connect provider on a loopback port for sign-in tests: discovery, token
// (an answer the test prepares, with an RS256 ID token signed here with OpenSSL), JWKS and
// user info. The browser's visit to "/authorize" is played by the test itself: it reads
// state and nonce from the begin's redirect and prepares the token answer with them.
//
//   OidcFake idp;
//   config DiscoverURL = idp.discovery_url()
//   idp.AnswerToken(idp.Claims("client-1", nonce));            // a good ID token
//   idp.AnswerToken(claims, /*signed_by_other_key=*/true);      // a forged one
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::test_support {

class OidcFake {
 public:
  OidcFake() : key_(NewKey()), other_key_(NewKey()) {
    stub_.On("GET", "/.well-known/openid-configuration", {.body = record::DumpJson(Discovery())});
    stub_.On("GET", "/jwks", {.body = record::DumpJson(Jwks())});
    stub_.On("GET", "/userinfo", {.body = R"({"sub":"user-1","name":"Ida Info"})"});
  }

  std::string issuer() const { return stub_.url(); }
  std::string discovery_url() const { return stub_.url() + "/.well-known/openid-configuration"; }
  HttpStub& stub() { return stub_; }

  nlohmann::json Discovery() const {
    return {{"issuer", issuer()},
            {"authorization_endpoint", issuer() + "/authorize"},
            {"token_endpoint", issuer() + "/token"},
            {"userinfo_endpoint", issuer() + "/userinfo"},
            {"jwks_uri", issuer() + "/jwks"}};
  }

  // Claims of a good ID token for `client_id`, valid for five minutes.
  nlohmann::json Claims(const std::string& client_id, const std::string& nonce) const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return {{"iss", issuer()},
            {"sub", "user-1"},
            {"aud", client_id},
            {"exp", now + 300},
            {"iat", now},
            {"nonce", nonce},
            {"email", "ida@corp.example"},
            {"given_name", "Ida"}};
  }

  // The next token answers carry an ID token with these claims.
  void AnswerToken(const nlohmann::json& claims, bool signed_by_other_key = false) {
    nlohmann::json answer = {{"access_token", "at-1"},
                             {"token_type", "Bearer"},
                             {"expires_in", 3600},
                             {"id_token", Sign(claims, signed_by_other_key)}};
    stub_.On("POST", "/token", {.body = record::DumpJson(answer)});
  }

  std::string Sign(const nlohmann::json& claims, bool other_key = false) const {
    return SignWithHeader({{"alg", "RS256"}, {"kid", "k1"}}, claims, other_key);
  }

  // A token with this header; its "alg" must name RS256.
  std::string SignWithHeader(const nlohmann::json& header, const nlohmann::json& claims,
                             bool other_key = false) const {
    const std::string head = Url(record::DumpJson(header));
    const std::string input = head + "." + Url(record::DumpJson(claims));
    EVP_PKEY* key = other_key ? other_key_.get() : key_.get();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t len = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
      throw std::runtime_error("cannot sign");
    }
    std::string sig(len, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    return input + "." + Url(sig);
  }

  // The provider rolls its key: the key set publishes the other key under "k1", and Sign
  // without other_key signs with it.
  void RollKey() {
    std::swap(key_, other_key_);
    stub_.On("GET", "/jwks", {.body = record::DumpJson(Jwks())});
  }


 private:
  using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
  static Key NewKey() { return Key(EVP_RSA_gen(2048), EVP_PKEY_free); }

  static std::string Url(std::string_view bytes) {
    std::string out = base64::RawStdEncode(bytes);
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
  }
  static std::string BigNum(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return Url(bytes);
  }
  nlohmann::json Jwks() const {
    return {{"keys",
             {{{"kty", "RSA"},
               {"kid", "k1"},
               {"alg", "RS256"},
               {"use", "sig"},
               {"n", BigNum(key_.get(), "n")},
               {"e", BigNum(key_.get(), "e")}}}}};
  }

  HttpStub stub_{{.status = 404, .body = "{}"}};
  Key key_;
  Key other_key_;
};

}  // namespace orv::test_support
