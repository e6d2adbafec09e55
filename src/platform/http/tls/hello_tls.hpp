#pragma once
// TLS settings chosen for one client hello: the key pairs offered for the name the client asks
// for, whether a client certificate is asked for or required, and the certificates a required
// one must chain to. A listener given a chooser (TlsOptions::per_hello) asks it at every
// handshake, before the client's session is looked up: a session is resumed only under the
// same settings it was made under.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/http/tls/tls.hpp"

namespace orv::platform::http {

// As TLS libraries number them.
enum class ClientCertificatePolicy : int {
  kNone = 0,               // no certificate asked for
  kRequest = 1,            // asked for, neither required nor verified (handlers judge it)
  kRequireAndVerify = 4,   // required, and it must chain to the client CA certificates
};

class HelloTls {
 public:
  struct Impl;
  // `certificates`: chosen by the hello's name as SelectCertificate does (the first answers
  // unknown names); none: the listener's own. `client_cas_der`: DER certificates that client
  // certificates must chain to under kRequireAndVerify (each trusted itself: a client may
  // present one of them). Fails on a certificate that does not
  // parse.
  static Result<std::shared_ptr<const HelloTls>> Make(std::vector<TlsCertificate> certificates,
                                                      ClientCertificatePolicy policy,
                                                      const std::vector<std::string>& client_cas_der);
  explicit HelloTls(std::unique_ptr<Impl> impl);
  ~HelloTls();
  ClientCertificatePolicy Policy() const;
  // The key pair offered to a client asking for `server_name`; empty without certificates.
  KeyPair PairFor(std::string_view server_name) const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Chooses the settings of a hello by the server name it carries (empty without one); null
// keeps the listener's own settings.
using HelloChooser = std::function<std::shared_ptr<const HelloTls>(std::string_view server_name)>;

// The server name of a TLS client hello's "server_name" extension body; empty when it holds no
// host name or is malformed.
std::string ServerNameOfExtension(std::string_view extension);

}  // namespace orv::platform::http
