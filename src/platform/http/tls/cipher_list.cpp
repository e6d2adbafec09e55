/*
 * Turns suite codes into the text OpenSSL's cipher list calls take, through a temporary connection
 * because the lookup needs one.
 */
#include "platform/http/tls/cipher_list.hpp"

namespace orv::platform::http {

std::string OpenSslCipherList(SSL_CTX* ctx, const std::vector<std::uint16_t>& codes) {
  SSL* probe = SSL_new(ctx);
  if (!probe) return {};
  std::string list;
  for (std::uint16_t code : codes) {
    // High byte first, as on the wire: 0xC02F becomes C0, 2F.
    const unsigned char bytes[2] = {static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code & 0xff)};
    const SSL_CIPHER* cipher = SSL_CIPHER_find(probe, bytes);
    if (!cipher) continue;
    if (!list.empty()) list.push_back(':');
    list += SSL_CIPHER_get_name(cipher);
  }
  SSL_free(probe);
  return list;
}

}  // namespace orv::platform::http
