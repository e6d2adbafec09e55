/*
 * Runs zlib over whole buffers held in memory. Compress sizes its output for the worst case up
 * front and deflates in one call, while Decompress can't know the final size, so it inflates
 * through a fixed buffer and checks the limit after each piece. Both take their framing from
 * WindowBits, so data has to be read with the wrapper it was written with.
 */
#include "platform/compress/compress.hpp"

#include <zlib.h>

namespace orv::platform::compress {
namespace {

// zlib's window bits: 16 added for the gzip wrapper, negative for none.
int WindowBits(Wrapper wrapper) { return wrapper == Wrapper::kGzip ? 15 + 16 : -15; }

}  // namespace

// An empty result means zlib refused to start, for example over a level out of range; even empty
// data compresses to a few bytes.
std::string Compress(std::string_view data, Wrapper wrapper, int level) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, WindowBits(wrapper), 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::string();
  }
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);  // the room is deflateBound's: one call ends the stream
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Result<std::string> Decompress(std::string_view data, Wrapper wrapper, std::size_t max_size) {
  z_stream s{};
  if (inflateInit2(&s, WindowBits(wrapper)) != Z_OK) {
    return Fail("inflate: cannot start", ErrorKind::kInternal);
  }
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
    // Checked per piece, so the output held never passes the limit by more than one 16,384-byte
    // buffer. Exactly max_size bytes are still accepted.
    if (out.size() > max_size) {
      inflateEnd(&s);
      return Fail("inflate: data expands past " + std::to_string(max_size) + " bytes",
                  ErrorKind::kInvalidArgument);
    }
    // The input ran out before the stream's end: cut short.
    if (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&s);
  if (rc != Z_STREAM_END) {
    return Fail(wrapper == Wrapper::kGzip ? "inflate: not gzip data, or cut short"
                                          : "inflate: not raw deflate data, or cut short",
                ErrorKind::kInvalidArgument);
  }
  return out;
}

}  // namespace orv::platform::compress
