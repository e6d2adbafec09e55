#pragma once
// TLS settings of a listener: key pairs chosen by the name a client asks for, a minimum
// protocol version, cipher suites by their registry codes and the server's preference.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "lib/errors/error.hpp"

namespace orv::platform::http {

// A certificate chain with its private key, loaded from PEM files.
class KeyPair {
 public:
  struct Impl;
  KeyPair() = default;
  explicit KeyPair(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl* impl() const { return impl_.get(); }
  // Subject common name of the leaf certificate (for logs and tests).
  std::string CommonName() const;
  // The names the leaf certificate is for: its common name (when not empty), then its DNS
  // subject alternative names, in order.
  std::vector<std::string> Names() const;
  // What names the pair by its content: the SHA-256 of its chain (leaf first, DER), in hex,
  // worked out once when it was loaded; empty for no pair. Two loads of the same files give
  // the same fingerprint, whatever memory each took.
  std::string_view Fingerprint() const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Loads the chain (leaf first) and its key; fails when either file cannot be read or parsed
// or when the key does not belong to the leaf certificate.
Result<KeyPair> LoadKeyPair(const std::string& cert_file, const std::string& key_file);
// The same from a chain already read (DER, leaf first) and its key (the pair keeps its own
// reference to the key).
Result<KeyPair> KeyPairOf(const std::vector<std::string>& chain_der, EVP_PKEY* key);

class HelloTls;

struct TlsCertificate {
  std::string domain_name;  // the server name that selects it
  KeyPair key_pair;
};

struct TlsOptions {
  std::vector<TlsCertificate> certificates;  // the first one answers unknown names
  std::uint16_t min_version = 0;             // 769 TLS 1.0 ... 772 TLS 1.3; 0: library default
  std::vector<std::uint16_t> cipher_suites;  // registry codes; empty: library default
  bool prefer_server_ciphers = false;
  // Asks every client for a certificate without requiring one; whatever a client presents is
  // accepted at the handshake and handed to handlers (Request::peer_certificates_der) to judge.
  bool request_client_certificate = false;
  // Chooses each client hello's settings by the name the client asks for (hello_tls.hpp); set,
  // the listener needs no certificate of its own.
  std::function<std::shared_ptr<const HelloTls>(std::string_view server_name)> per_hello;
  // Serves HTTP/2 to clients that offer "h2" in the handshake (ALPN); the others, and those
  // that offer nothing, are served HTTP/1.1.
  bool offer_http2 = false;
};

// The keys of the process's TLS session tickets (key name, HMAC key, AES key): every TLS
// listener of the process issues and opens its tickets with them, so that a ticket is taken
// on whichever I/O thread serves the connection that offers it and, the keys handed to a
// successor process, across a graceful restart. A session is still resumed only under the
// settings it was made under (hello_tls.hpp).
inline constexpr std::size_t kTicketKeysSize = 80;
// The keys in force, made at the first call; empty when no random bytes could be had.
std::string TicketKeys();
// Takes a predecessor's keys for the listeners made from now on; false (nothing changed)
// unless `keys` holds kTicketKeysSize bytes.
bool AdoptTicketKeys(std::string_view keys);

// Index of the certificate presented for `server_name`, given the domain names in order:
// the exact name (lower case, trailing dots removed), then the names made by replacing
// its labels one by one from the left with "*", else the first. With two entries of the
// same name the later one wins.
size_t SelectCertificate(const std::vector<std::string>& domain_names,
                         std::string_view server_name);

}  // namespace orv::platform::http
