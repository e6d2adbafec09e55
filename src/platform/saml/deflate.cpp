#include "platform/saml/deflate.hpp"

#include <zlib.h>

namespace orv::platform::saml {

std::string DeflateRaw(std::string_view data) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Result<std::string> InflateRaw(std::string_view data, std::size_t max_size) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return Fail("inflate: cannot start", ErrorKind::kInternal);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
    if (out.size() > max_size) rc = Z_BUF_ERROR;
    if (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&s);
  if (rc != Z_STREAM_END)
    return Fail("inflate: data is not raw deflate within its limit", ErrorKind::kInvalidArgument);
  return out;
}

}  // namespace orv::platform::saml
