#include "gatewaylib/middleware/transform/body_encoding.hpp"

#include <zlib.h>

namespace orv::gatewaylib::middleware::transform {
namespace {

// zlib's window bits: 15 with 16 added for the gzip wrapper, negative for raw DEFLATE.
int WindowBits(std::string_view encoding) { return encoding == "gzip" ? 15 + 16 : -15; }

}  // namespace

bool KnownBodyEncoding(std::string_view encoding) {
  return encoding == "gzip" || encoding == "deflate";
}

Result<std::string> DecodeBody(std::string_view body, std::string_view encoding,
                               std::size_t max_size) {
  if (!KnownBodyEncoding(encoding)) return std::string(body);
  z_stream zs{};
  if (inflateInit2(&zs, WindowBits(encoding)) != Z_OK) {
    return Fail("cannot start " + std::string(encoding) + " decoding", ErrorKind::kInternal);
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    result = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
    if (out.size() > max_size) {
      inflateEnd(&zs);
      return Fail("decoded body too large", ErrorKind::kInvalidArgument);
    }
    // Input used up before the stream's end: the body was cut short.
    if (result == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) result = Z_BUF_ERROR;
  }
  inflateEnd(&zs);
  if (result != Z_STREAM_END) {
    return Fail(std::string(encoding) + ": invalid or truncated data",
                ErrorKind::kInvalidArgument);
  }
  return out;
}

std::string EncodeBody(std::string_view body, std::string_view encoding) {
  if (!KnownBodyEncoding(encoding)) return std::string(body);
  const int level = encoding == "gzip" ? Z_DEFAULT_COMPRESSION : Z_BEST_SPEED;
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, WindowBits(encoding), 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::string(body);
  }
  std::string out(deflateBound(&zs, body.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);  // the room is deflateBound's: one call ends the stream
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace orv::gatewaylib::middleware::transform
