/*
 * Writes and reads back a header value of the form secret, peer address, proxy source, joined by
 * commas. Both sides use one secret held for the life of the process, so a value is accepted only
 * by the process that made it.
 */
#include "gatewaylib/request/batch_origin.hpp"

#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::request {
namespace {

// A function-local static is made once, on first use, even when threads race. Letters and digits
// hold no comma, so the first comma ends the secret.
const std::string& BatchOriginSecret() {
  static const std::string secret = secure::RandomLettersAndDigits(32);
  return secret;
}

}  // namespace

std::string BatchOriginValue(const platform::http::Request& caller) {
  return BatchOriginSecret() + "," + caller.remote_addr + "," + caller.proxy_source;
}

bool TakeBatchOrigin(platform::http::Request& request) {
  // Looked for on every request: one pass, the name's length compared first.
  std::string_view value;
  bool found = false;
  for (const auto& field : request.headers.All()) {
    if (field.name.size() == kBatchOriginHeader.size() &&
        platform::http::EqualsIgnoreCase(field.name, kBatchOriginHeader)) {
      value = field.value;
      found = true;
      break;
    }
  }
  if (!found) return false;
  bool from_batch = false;
  const std::size_t first = value.find(',');
  const std::size_t second =
      first == std::string_view::npos ? first : value.find(',', first + 1);
  if (second != std::string_view::npos &&
      secure::ConstantTimeEquals(value.substr(0, first), BatchOriginSecret())) {
    // Copied out because value points into the header field, which Del removes below.
    std::string remote(value.substr(first + 1, second - first - 1));
    std::string proxy_source(value.substr(second + 1));
    request.remote_addr = std::move(remote);
    request.proxy_source = std::move(proxy_source);
    from_batch = true;
  }
  request.headers.Del(kBatchOriginHeader);
  return from_batch;
}

}  // namespace orv::gatewaylib::request
