/*
 * Converts SAML messages to and from raw DEFLATE through the compress library.
 */
#include "platform/saml/deflate.hpp"

#include "platform/compress/compress.hpp"

namespace orv::platform::saml {

std::string DeflateRaw(std::string_view data) {
  return compress::Compress(data, compress::Wrapper::kRaw, compress::kSmallestLevel);
}

Result<std::string> InflateRaw(std::string_view data, std::size_t max_size) {
  auto out = compress::Decompress(data, compress::Wrapper::kRaw, max_size);
  // Internal errors pass through unchanged; every other failure becomes kInvalidArgument, so
  // callers can tell bad input from a local fault.
  if (!out && !out.error().Is(ErrorKind::kInternal)) {
    return Fail("inflate: data is not raw deflate within its limit", ErrorKind::kInvalidArgument);
  }
  return out;
}

}  // namespace orv::platform::saml
