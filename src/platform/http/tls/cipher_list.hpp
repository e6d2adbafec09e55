#pragma once
// Cipher suites by their registry codes, as OpenSSL names them.
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace orv::platform::http {

// The OpenSSL names of the suites of `codes` that `ctx` can offer, joined by ":" in the given
// order; codes it does not know are left out.
std::string OpenSslCipherList(SSL_CTX* ctx, const std::vector<std::uint16_t>& codes);

}  // namespace orv::platform::http
