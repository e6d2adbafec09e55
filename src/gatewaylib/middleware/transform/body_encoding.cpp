/*
 * Maps a Content-Encoding name to a compression format and passes the body on to the platform's
 * compressor. Both directions test the name first and copy the body unchanged when it is unknown.
 */
#include "gatewaylib/middleware/transform/body_encoding.hpp"

#include "platform/compress/compress.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

// Every name but "gzip" gives raw DEFLATE, so callers must rule out unknown encodings first.
platform::compress::Wrapper WrapperOf(std::string_view encoding) {
  return encoding == "gzip" ? platform::compress::Wrapper::kGzip
                            : platform::compress::Wrapper::kRaw;
}

}  // namespace

bool KnownBodyEncoding(std::string_view encoding) {
  return encoding == "gzip" || encoding == "deflate";
}

Result<std::string> DecodeBody(std::string_view body, std::string_view encoding,
                               std::size_t max_size) {
  if (!KnownBodyEncoding(encoding)) return std::string(body);
  // The size limit applies to the decompressed output, so a small body cannot expand without
  // bound.
  return platform::compress::Decompress(body, WrapperOf(encoding), max_size);
}

std::string EncodeBody(std::string_view body, std::string_view encoding) {
  if (!KnownBodyEncoding(encoding)) return std::string(body);
  return platform::compress::Compress(
      body, WrapperOf(encoding),
      encoding == "gzip" ? platform::compress::kDefaultLevel : platform::compress::kFastestLevel);
}

}  // namespace orv::gatewaylib::middleware::transform
