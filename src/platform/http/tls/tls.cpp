/*
 * Loads certificate chains with their keys, picks the one a connection presents, and builds and
 * links the OpenSSL contexts of a TLS listener. A KeyPair is a shared handle to one Impl, filled
 * and checked once by LoadKeyPair or KeyPairOf. BuildTlsContext makes a loop's context;
 * ShareSessions then gives a server's contexts the same ticket keys and, with several loops, a
 * callback copying new sessions between them; each loop's thread calls ServeLoopSessions before it
 * serves. During a handshake OnServerName turns the asked name into an index with
 * SelectCertificate and applies that pair with UseKeyPair, unless a per-hello chooser was
 * installed instead.
 */
#include "platform/http/tls/tls.hpp"

#include "platform/http/tls/cipher_list.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/http/tls/alpn.hpp"
#include "platform/http/tls/tls_context.hpp"
#include "platform/http/tls/tls_library.hpp"

namespace orv::platform::http {

// Owns one reference to each OpenSSL object it points to. The loaders fill it step by step and may
// return at any point: members still null are skipped by the destructor, so a half-filled Impl
// frees just what it got.
struct KeyPair::Impl {
  X509* leaf = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509) * chain = nullptr;  // intermediates, may be empty
  std::string fingerprint;             // KeyPair::Fingerprint
  ~Impl() {
    if (leaf) X509_free(leaf);
    if (key) EVP_PKEY_free(key);
    if (chain) sk_X509_pop_free(chain, X509_free);
  }
};

namespace {

// Takes the earliest queued error, then empties the thread's queue: SSL_get_error looks at that
// queue, so a leftover entry could make a later, unrelated TLS operation on this thread look
// failed. The other ERR_clear_error calls here serve the same end.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct BioCloser {
  void operator()(BIO* b) const { BIO_free(b); }
};

Result<std::unique_ptr<BIO, BioCloser>> OpenFile(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) {
    // Saved first, since the calls that follow may overwrite errno before the message is built.
    int err = errno;
    ERR_clear_error();
    return Fail("open " + path + ": " + std::strerror(err));
  }
  return std::unique_ptr<BIO, BioCloser>(bio);
}

std::string Normalise(std::string_view name) {
  std::string out;
  for (char c : name) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The SHA-256 of the chain's certificates (leaf first, DER) in hex; the key belongs to the leaf.
Status SetFingerprint(KeyPair::Impl& impl) {
  // Failures are gathered in `ok` rather than returned at once; after the first one the remaining
  // digest calls are short-circuited, and a null digest context is never used.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = digest && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
  const auto add = [&](X509* cert) {
    // Given a null pointer, i2d_X509 allocates the output buffer itself, so each call must be
    // paired with the OPENSSL_free below, which accepts null after a failure.
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    ok = ok && size > 0 && EVP_DigestUpdate(digest.get(), der, static_cast<std::size_t>(size)) == 1;
    OPENSSL_free(der);
  };
  add(impl.leaf);
  for (int i = 0; impl.chain != nullptr && i < sk_X509_num(impl.chain); ++i) {
    add(sk_X509_value(impl.chain, i));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(digest.get(), sum, &size) == 1;
  if (!ok) {
    ERR_clear_error();
    return Fail("the certificate chain cannot be fingerprinted");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  impl.fingerprint.clear();
  // Two digits a byte, high half first: 0xaf gives "af", and the 32 bytes of a SHA-256 give 64
  // characters.
  for (unsigned int i = 0; i < size; ++i) {
    impl.fingerprint.push_back(kHex[sum[i] >> 4]);
    impl.fingerprint.push_back(kHex[sum[i] & 0xf]);
  }
  return Ok();
}

}  // namespace

std::string_view KeyPair::Fingerprint() const {
  return impl_ ? std::string_view(impl_->fingerprint) : std::string_view();
}

std::string KeyPair::CommonName() const {
  if (!impl_ || !impl_->leaf) return {};
  X509_NAME* subject = X509_get_subject_name(impl_->leaf);
  char buf[256] = {};
  // A negative result means the subject has no common name. A longer name than the buffer holds is
  // cut to 255 characters, and the zeroed buffer stays terminated.
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, buf, sizeof buf) < 0) return {};
  return buf;
}

std::vector<std::string> KeyPair::Names() const {
  std::vector<std::string> names;
  if (std::string common = CommonName(); !common.empty()) names.push_back(std::move(common));
  if (!impl_ || !impl_->leaf) return names;
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(impl_->leaf, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
    // Other kinds of alternative name, such as IP addresses, keep their value in a different
    // member of the union, so the type must be checked before dNSName is read.
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = name->d.dNSName;
    // Copied by length, as an ASN.1 string need not end in a null byte, and copied now because the
    // list is freed below.
    names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<std::size_t>(ASN1_STRING_length(dns)));
  }
  GENERAL_NAMES_free(alternatives);
  return names;
}

Result<KeyPair> LoadKeyPair(const std::string& cert_file, const std::string& key_file) {
  auto impl = std::make_shared<KeyPair::Impl>();
  {
    auto bio = OpenFile(cert_file);
    if (!bio) return std::unexpected(bio.error());
    impl->leaf = PEM_read_bio_X509(bio->get(), nullptr, nullptr, nullptr);
    if (!impl->leaf) {
      ERR_clear_error();
      return Fail("failed to find any PEM data in certificate input");
    }
    impl->chain = sk_X509_new_null();
    // The first certificate was taken as the leaf, so reading on from the same position yields the
    // intermediates in file order. A successful push hands the reference to the stack, which ~Impl
    // frees with its elements.
    while (X509* extra = PEM_read_bio_X509(bio->get(), nullptr, nullptr, nullptr)) {
      sk_X509_push(impl->chain, extra);
    }
    ERR_clear_error();  // the loop ends on "no start line"
  }
  {
    auto bio = OpenFile(key_file);
    if (!bio) return std::unexpected(bio.error());
    impl->key = PEM_read_bio_PrivateKey(bio->get(), nullptr, nullptr, nullptr);
    if (!impl->key) {
      ERR_clear_error();
      return Fail("failed to find any PEM data in key input");
    }
  }
  // Checked at load time, so that a mismatched pair is reported here with a plain message and not
  // when a context or connection is given it.
  if (X509_check_private_key(impl->leaf, impl->key) != 1) {
    ERR_clear_error();
    return Fail("private key does not match public key");
  }
  if (auto named = SetFingerprint(*impl); !named) return std::unexpected(named.error());
  return KeyPair(std::move(impl));
}

Result<KeyPair> KeyPairOf(const std::vector<std::string>& chain_der, EVP_PKEY* key) {
  if (chain_der.empty() || key == nullptr) return Fail("a key pair needs a certificate and a key");
  auto impl = std::make_shared<KeyPair::Impl>();
  impl->chain = sk_X509_new_null();
  for (std::size_t i = 0; i < chain_der.size(); ++i) {
    // d2i_X509 moves the pointer it is given past what it parsed, so it gets a local copy of the
    // address.
    const auto* bytes = reinterpret_cast<const unsigned char*>(chain_der[i].data());
    X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(chain_der[i].size()));
    if (!cert) {
      ERR_clear_error();
      return Fail("certificate " + std::to_string(i) + " of the chain does not parse");
    }
    if (i == 0) {
      impl->leaf = cert;
    } else {
      sk_X509_push(impl->chain, cert);
    }
  }
  // Taken only once the chain has parsed: earlier returns leave impl->key null and the caller's
  // count untouched, while from here on ~Impl drops this reference and the caller still owns its
  // own.
  EVP_PKEY_up_ref(key);
  impl->key = key;
  if (X509_check_private_key(impl->leaf, impl->key) != 1) {
    ERR_clear_error();
    return Fail("private key does not match public key");
  }
  if (auto named = SetFingerprint(*impl); !named) return std::unexpected(named.error());
  return KeyPair(std::move(impl));
}

namespace {

// The mutex guards `keys`, which is either empty or exactly kTicketKeysSize bytes long; both
// writers, TicketKeys and AdoptTicketKeys, keep to that.
struct ProcessTicketKeys {
  std::mutex mu;
  std::string keys;  // empty until made or adopted
};

ProcessTicketKeys& TicketKeyStore() {
  static auto* store = new ProcessTicketKeys();  // never destroyed: listeners may outlive exit
  return *store;
}

}  // namespace

std::string TicketKeys() {
  ProcessTicketKeys& store = TicketKeyStore();
  std::lock_guard lock(store.mu);
  // Made under the lock, so that threads calling together for the first time get the same keys.
  // They are stored only when RAND_bytes succeeds; after a failure the store stays empty and the
  // next call tries again.
  if (store.keys.empty()) {
    std::string made(kTicketKeysSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(made.data()), static_cast<int>(made.size())) !=
        1) {
      ERR_clear_error();
      return {};
    }
    store.keys = std::move(made);
  }
  return store.keys;
}

bool AdoptTicketKeys(std::string_view keys) {
  if (keys.size() != kTicketKeysSize) return false;
  ProcessTicketKeys& store = TicketKeyStore();
  std::lock_guard lock(store.mu);
  // Replaces keys already made or adopted. Contexts that ShareSessions has set up keep the old
  // ones, so a successor must adopt before it builds its listeners.
  store.keys.assign(keys);
  return true;
}

size_t SelectCertificate(const std::vector<std::string>& domain_names,
                         std::string_view server_name) {
  // With a single certificate there is nothing to choose, so the name is not even looked at.
  if (domain_names.size() <= 1) return 0;
  std::map<std::string, size_t, std::less<>> by_name;
  // Assignment overwrites, which lets the later of two equal names win. The domain names are used
  // as given, unlike the asked name, so an entry with capitals or a trailing dot never matches.
  for (size_t i = 0; i < domain_names.size(); ++i) by_name[domain_names[i]] = i;
  std::string name = Normalise(server_name);
  if (name.empty()) return 0;
  if (auto it = by_name.find(name); it != by_name.end()) return it->second;
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    // At the last label `dot` is npos and the huge count is clipped to the end of the string, so
    // the label is added before the loop stops.
    labels.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Labels stay replaced from one round to the next: "a.b.example.com" tries "*.b.example.com",
  // then "*.*.example.com", "*.*.*.com" and "*.*.*.*". The wildcard that keeps the most labels
  // therefore wins.
  for (size_t i = 0; i < labels.size(); ++i) {
    labels[i] = "*";
    std::string candidate;
    for (size_t k = 0; k < labels.size(); ++k) {
      if (k > 0) candidate.push_back('.');
      candidate += labels[k];
    }
    if (auto it = by_name.find(candidate); it != by_name.end()) return it->second;
  }
  return 0;
}

namespace detail {
namespace {

// What OnServerName reads: names[i] selects pairs[i], so both must be filled together and in the
// same order.
struct SniState {
  std::vector<std::string> names;
  std::vector<KeyPair> pairs;
};

int OnServerName(SSL* ssl, int* alert, void* arg) {
  const auto* state = static_cast<const SniState*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  size_t index = SelectCertificate(state->names, name ? name : "");
  // Index 0 needs no work, as BuildTlsContext already put the first pair on the context the
  // connection comes from. A client that sends no name is looked up as "" and ends there too.
  if (index != 0 && !UseKeyPair(ssl, state->pairs[index])) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<std::shared_ptr<boost::asio::ssl::context>> BuildTlsContext(const TlsOptions& options,
                                                                   std::size_t loop) {
  if (options.certificates.empty() && !options.per_hello) {
    return Fail("tls: a TLS listener needs at least one certificate");
  }
  // Every pair is checked before any is used, which lets the code below dereference the first
  // one's impl() without a test.
  for (const auto& c : options.certificates) {
    if (!c.key_pair.impl()) return Fail("tls: certificate for " + c.domain_name + " not loaded");
  }
  // What boost::asio::ssl::context::tls_server makes (its no-compression option follows), in
  // the loop's library.
  SSL_CTX* made = SSL_CTX_new_ex(TlsLibrary(loop), nullptr, TLS_server_method());
  if (made == nullptr) return Fail("tls: " + OpenSslError());
  SSL_CTX_set_min_proto_version(made, TLS1_VERSION);
  // From here each early return frees the context through this pointer; the null check had to come
  // first, as asio refuses a null handle by throwing.
  auto context = std::make_shared<boost::asio::ssl::context>(made);  // owns it
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
  if (options.prefer_server_ciphers) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The number is the protocol's own version code, passed on unchanged: 771 is 0x0303, TLS 1.2.
  // Zero leaves the TLS 1.0 floor set above.
  if (options.min_version != 0 && SSL_CTX_set_min_proto_version(ctx, options.min_version) != 1) {
    return Fail("tls: unsupported minimum version " + std::to_string(options.min_version));
  }
  if (!options.certificates.empty()) {
    const auto* first = options.certificates.front().key_pair.impl();
    // OpenSSL takes its own references, so the KeyPair keeps its objects. The final 1 lets the
    // call replace a certificate and key already set.
    if (SSL_CTX_use_cert_and_key(ctx, first->leaf, first->key, first->chain, 1) != 1) {
      return Fail("tls: " + OpenSslError());
    }
  }
  if (options.request_client_certificate) {
    // Handlers judge the certificate; the handshake only collects it.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    static constexpr unsigned char kSessionContext[] = "orv-http";
    // OpenSSL fails the handshake of a client resuming a session when peer verification is on and
    // no session context is set. The minus one leaves out the terminating null byte.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof(kSessionContext) - 1);
  }
  // Ends up holding only a list this context accepted, or nothing, since the chooser passes it on
  // to other contexts' connections.
  std::string cipher_list;
  if (!options.cipher_suites.empty()) {
    cipher_list = OpenSslCipherList(ctx, options.cipher_suites);
    // Suites this library cannot offer are dropped; none left keeps the default set.
    if (!cipher_list.empty() && SSL_CTX_set_cipher_list(ctx, cipher_list.c_str()) != 1) {
      ERR_clear_error();
      cipher_list.clear();
    }
  }
  ChooseProtocolByAlpn(ctx, options.offer_http2);
  if (options.per_hello) {
    // The chooser picks the certificate by name too; a connection it moves to the context
    // presenting that certificate keeps this listener's suites.
    auto state = InstallHelloChooser(ctx, options.per_hello, options.offer_http2, loop,
                                     std::move(cipher_list));
    return std::shared_ptr<boost::asio::ssl::context>(
        context.get(), [context, state](boost::asio::ssl::context*) mutable {
          // The context goes first, because its callback holds a bare pointer into the state.
          // Explicit resets fix that order, which the destruction of lambda captures would not.
          context.reset();
          state.reset();
        });
  }
  if (options.certificates.size() > 1) {
    auto state = std::make_shared<SniState>();
    for (const auto& c : options.certificates) {
      state->names.push_back(c.domain_name);
      state->pairs.push_back(c.key_pair);
    }
    SSL_CTX_set_tlsext_servername_callback(ctx, OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx, state.get());
    // The callback state lives as long as the context does.
    return std::shared_ptr<boost::asio::ssl::context>(
        context.get(), [context, state](boost::asio::ssl::context*) mutable {
          context.reset();
          state.reset();
        });
  }
  return context;
}

}  // namespace detail
}  // namespace orv::platform::http

namespace orv::platform::http::detail {

SSL_CTX* ContextPresenting(const KeyPair& pair, OSSL_LIB_CTX* library) {
  const KeyPair::Impl* impl = pair.impl();
  if (impl == nullptr || impl->leaf == nullptr || impl->key == nullptr) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new_ex(library, nullptr, TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_cert_and_key(ctx, impl->leaf, impl->key, impl->chain, 1) != 1) {
    ERR_clear_error();
    // Also reached when no context was made: SSL_CTX_free ignores null.
    SSL_CTX_free(ctx);
    return nullptr;
  }
  ChooseProtocolByAlpn(ctx, false);  // by the connection's listener, which marks it
  return ctx;
}

namespace {

// The contexts of one server's loops, for adding a new session to the caches of the others.
struct LoopSessions {
  // Borrowed pointers: whoever called ShareSessions keeps the contexts alive while a loop may
  // still add sessions to them.
  std::vector<SSL_CTX*> contexts;
};

// Those of the server whose loop runs on this thread (a connection's context may be one it was
// switched to per hello, which several servers share).
thread_local const LoopSessions* loop_sessions = nullptr;

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  // TLS 1.3 sessions travel in tickets, which every loop opens; only a TLS 1.2 session found
  // by its identifier has to be in the cache of the loop the client comes back to.
  if (SSL_version(ssl) >= TLS1_3_VERSION || loop_sessions == nullptr) return 0;
  SSL_CTX* own = SSL_get_SSL_CTX(ssl);
  for (SSL_CTX* other : loop_sessions->contexts) {
    if (other == own) continue;
    // A session is in one cache at a time (each cache links its sessions through them): each
    // other loop keeps a copy. (Switched per hello, the connection's own loop gets one too, in
    // place of the session itself.)
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    // Not fatal: a loop left without its copy simply makes that client go through a full
    // handshake.
    if (copy == nullptr) continue;
    SSL_CTX_add_session(other, copy);
    SSL_SESSION_free(copy);  // the cache holds its own reference
  }
  ERR_clear_error();
  // Zero tells OpenSSL that the callback kept no reference; returning 1 without keeping one would
  // leak the session.
  return 0;  // the session itself is not kept here
}

}  // namespace

void ServeLoopSessions(const std::shared_ptr<void>& shared) {
  // Stores a bare pointer, so the caller must hold `shared` for as long as this thread serves. The
  // cast is valid only for what ShareSessions returned; null switches the copying off.
  loop_sessions = static_cast<const LoopSessions*>(shared.get());
}

Result<std::shared_ptr<void>> ShareSessions(const std::vector<SSL_CTX*>& contexts) {
  auto shared = std::make_shared<LoopSessions>(LoopSessions{contexts});
  // The process's ticket keys, shared by its listeners and handed to a successor.
  std::string keys = TicketKeys();
  static_assert(kTicketKeysSize == 80);  // name, HMAC and AES keys of session tickets
  if (keys.size() != kTicketKeysSize) return Fail("tls: the session ticket keys cannot be made");
  bool ok = true;
  for (SSL_CTX* ctx : contexts) {
    ok = ok && SSL_CTX_set_tlsext_ticket_keys(ctx, keys.data(), keys.size()) == 1;
    // A lone loop has no other cache to fill, so it gets the ticket keys but no callback.
    if (contexts.size() > 1) SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
  }
  // Wipes this local copy once OpenSSL has its own, before the result is examined, so that the
  // failure path wipes it too.
  OPENSSL_cleanse(keys.data(), keys.size());
  if (!ok) {
    ERR_clear_error();
    return Fail("tls: the loops' sessions cannot be shared");
  }
  return shared;
}

bool UseKeyPair(SSL* ssl, const KeyPair& pair) {
  const KeyPair::Impl* impl = pair.impl();
  if (impl == nullptr || impl->leaf == nullptr || impl->key == nullptr) return false;
  // The certificate goes first: a key set before it would be checked against the certificate of
  // the same key type inherited from the context, and refused.
  if (SSL_use_certificate(ssl, impl->leaf) != 1 || SSL_use_PrivateKey(ssl, impl->key) != 1) {
    ERR_clear_error();
    return false;
  }
  for (int i = 0; impl->chain != nullptr && i < sk_X509_num(impl->chain); ++i) {
    // The add1 form takes a reference of its own, so the shared pair's chain can serve many
    // connections and still be freed once by its Impl.
    if (SSL_add1_chain_cert(ssl, sk_X509_value(impl->chain, i)) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

}  // namespace orv::platform::http::detail
