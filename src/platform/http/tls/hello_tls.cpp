#include "platform/http/tls/hello_tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/http/tls/alpn.hpp"
#include "platform/http/tls/tls_context.hpp"
#include "platform/http/tls/tls_library.hpp"

namespace orv::platform::http {

struct HelloTls::Impl {
  std::vector<std::string> names;
  std::vector<KeyPair> pairs;
  // For each name, its pair's place among the distinct pairs.
  std::vector<std::size_t> distinct_of;
  std::vector<KeyPair> distinct;
  // Contexts presenting each distinct pair, handed to connections: one per TLS library
  // (tls_library.hpp), at [library * distinct.size() + pair]; those of the default library
  // made with the settings, the others at the first hello of a loop in their library.
  std::unique_ptr<std::atomic<SSL_CTX*>[]> contexts;
  ClientCertificatePolicy policy = ClientCertificatePolicy::kNone;
  X509_STORE* client_cas = nullptr;  // under kRequireAndVerify
  // Sessions are resumed only under the settings they were made under: the session context
  // names the policy and the client CA certificates.
  unsigned char session_context[SSL_MAX_SID_CTX_LENGTH] = {};
  ~Impl() {
    if (client_cas) X509_STORE_free(client_cas);
    for (std::size_t i = 0; contexts && i < distinct.size() * detail::kTlsLibraries; ++i) {
      if (SSL_CTX* ctx = contexts[i].load(std::memory_order_acquire)) SSL_CTX_free(ctx);
    }
  }

  // The context presenting the pair of name `name` in the library of loop `loop`; null when
  // it cannot be made.
  SSL_CTX* Presenting(std::size_t loop, std::size_t name) const {
    const std::size_t library = loop % detail::kTlsLibraries;
    std::atomic<SSL_CTX*>& slot = contexts[library * distinct.size() + distinct_of[name]];
    SSL_CTX* ctx = slot.load(std::memory_order_acquire);
    if (ctx != nullptr) return ctx;
    SSL_CTX* made = detail::ContextPresenting(distinct[distinct_of[name]],
                                              detail::TlsLibrary(library));
    if (made == nullptr) return nullptr;
    // Loops of several servers share a library: the first context made is kept.
    if (!slot.compare_exchange_strong(ctx, made, std::memory_order_acq_rel)) {
      SSL_CTX_free(made);
      return ctx;
    }
    return made;
  }
};

namespace {

bool SessionContextOf(HelloTls::Impl& impl, const std::vector<std::string>& client_cas_der) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const unsigned char policy = static_cast<unsigned char>(impl.policy);
  bool ok = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(digest.get(), "orv-hello", 9) == 1 &&
            EVP_DigestUpdate(digest.get(), &policy, 1) == 1;
  for (const auto& der : client_cas_der) {
    const std::uint64_t size = der.size();
    ok = ok && EVP_DigestUpdate(digest.get(), &size, sizeof size) == 1 &&
         EVP_DigestUpdate(digest.get(), der.data(), der.size()) == 1;
  }
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(digest.get(), impl.session_context, &size) == 1;
  return ok && size == SSL_MAX_SID_CTX_LENGTH;
}

int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

HelloTls::HelloTls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HelloTls::~HelloTls() = default;

Result<std::shared_ptr<const HelloTls>> HelloTls::Make(
    std::vector<TlsCertificate> certificates, ClientCertificatePolicy policy,
    const std::vector<std::string>& client_cas_der) {
  auto impl = std::make_unique<Impl>();
  std::map<const KeyPair::Impl*, std::size_t> place;
  for (auto& c : certificates) {
    if (!c.key_pair.impl()) return Fail("tls: certificate for " + c.domain_name + " not loaded");
    auto [at, added] = place.try_emplace(c.key_pair.impl(), impl->distinct.size());
    if (added) impl->distinct.push_back(c.key_pair);
    impl->distinct_of.push_back(at->second);
    impl->names.push_back(std::move(c.domain_name));
    impl->pairs.push_back(std::move(c.key_pair));
  }
  impl->contexts =
      std::make_unique<std::atomic<SSL_CTX*>[]>(impl->distinct.size() * detail::kTlsLibraries);
  for (std::size_t i = 0; i < impl->distinct.size(); ++i) {
    // The default library's now: a pair OpenSSL refuses fails the settings, not a hello.
    SSL_CTX* ctx = detail::ContextPresenting(impl->distinct[i], nullptr);
    if (ctx == nullptr) {
      const auto name = std::find(impl->distinct_of.begin(), impl->distinct_of.end(), i);
      return Fail("tls: certificate for " + impl->names[name - impl->distinct_of.begin()] +
                  " refused");
    }
    impl->contexts[i].store(ctx, std::memory_order_release);
  }
  impl->policy = policy;
  if (policy == ClientCertificatePolicy::kRequireAndVerify) {
    impl->client_cas = X509_STORE_new();
    if (!impl->client_cas) return Fail("tls: no memory for the client CA certificates");
    // Every certificate listed is trusted itself, a client's own certificate included (as
    // allowed lists of client certificates hold them), not only as the root of a chain.
    X509_STORE_set_flags(impl->client_cas, X509_V_FLAG_PARTIAL_CHAIN);
    for (const auto& der : client_cas_der) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
      X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
      if (!certificate) {
        ERR_clear_error();
        return Fail("tls: a client CA certificate does not parse");
      }
      X509_STORE_add_cert(impl->client_cas, certificate);  // a repeated one is no error
      X509_free(certificate);
      ERR_clear_error();
    }
  }
  if (!SessionContextOf(*impl, client_cas_der)) {
    ERR_clear_error();
    return Fail("tls: the session context cannot be made");
  }
  return std::shared_ptr<const HelloTls>(std::make_shared<HelloTls>(std::move(impl)));
}

ClientCertificatePolicy HelloTls::Policy() const { return impl_->policy; }

KeyPair HelloTls::PairFor(std::string_view server_name) const {
  if (impl_->pairs.empty()) return {};
  return impl_->pairs[SelectCertificate(impl_->names, server_name)];
}

std::string ServerNameOfExtension(std::string_view extension) {
  // server_name_list: a 2-byte length, then entries of a type byte and a 2-byte length.
  const auto byte = [&extension](std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(extension[i]));
  };
  if (extension.size() < 2) return {};
  std::size_t list = (byte(0) << 8) | byte(1);
  if (list + 2 != extension.size()) return {};
  std::size_t at = 2;
  while (at + 3 <= extension.size()) {
    const std::size_t type = byte(at);
    const std::size_t length = (byte(at + 1) << 8) | byte(at + 2);
    at += 3;
    if (at + length > extension.size()) return {};
    if (type == 0) {  // host_name
      std::string_view name = extension.substr(at, length);
      if (name.empty() || name.find('\0') != std::string_view::npos) return {};
      return std::string(name);
    }
    at += length;
  }
  return {};
}

namespace detail {
namespace {

struct ChooserState {
  HelloChooser choose;
  bool offer_http2 = false;
  std::size_t loop = 0;     // of the server whose context this is
  std::string cipher_list;  // the listener's suites; empty: the library's default
};

int OnClientHello(SSL* ssl, int* alert, void* arg) {
  const auto* state = static_cast<const ChooserState*>(arg);
  if (state->offer_http2) MarkServesHttp2(ssl);
  const unsigned char* extension = nullptr;
  std::size_t size = 0;
  std::string name;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &extension, &size) == 1) {
    name = ServerNameOfExtension(
        std::string_view(reinterpret_cast<const char*>(extension), size));
  }
  std::shared_ptr<const HelloTls> settings;
  try {
    settings = state->choose(name);
  } catch (...) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  if (!settings) return SSL_CLIENT_HELLO_SUCCESS;
  const HelloTls::Impl& impl = settings->impl();
  if (!impl.distinct.empty()) {
    SSL_CTX* presenting = impl.Presenting(state->loop, SelectCertificate(impl.names, name));
    if (presenting == nullptr || SSL_set_SSL_CTX(ssl, presenting) == nullptr) {
      *alert = SSL_AD_INTERNAL_ERROR;
      return SSL_CLIENT_HELLO_ERROR;
    }
    // A connection without suites of its own offers its context's, which are the default
    // set: the listener's go with it (a list the listener took cannot fail here).
    if (!state->cipher_list.empty() && SSL_set_cipher_list(ssl, state->cipher_list.c_str()) != 1) {
      *alert = SSL_AD_INTERNAL_ERROR;
      return SSL_CLIENT_HELLO_ERROR;
    }
  }
  switch (impl.policy) {
    case ClientCertificatePolicy::kNone:
      SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientCertificatePolicy::kRequest:
      SSL_set_verify(ssl, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientCertificatePolicy::kRequireAndVerify:
      SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      if (SSL_set1_verify_cert_store(ssl, impl.client_cas) != 1) {
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_CLIENT_HELLO_ERROR;
      }
      break;
  }
  SSL_set_session_id_context(ssl, impl.session_context, sizeof impl.session_context);
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

std::shared_ptr<void> InstallHelloChooser(SSL_CTX* ctx, HelloChooser choose, bool offer_http2,
                                          std::size_t loop, std::string cipher_list) {
  auto state = std::make_shared<ChooserState>(
      ChooserState{std::move(choose), offer_http2, loop, std::move(cipher_list)});
  SSL_CTX_set_client_hello_cb(ctx, OnClientHello, state.get());
  return state;
}

}  // namespace detail
}  // namespace orv::platform::http
