/*
 * Wraps zlib's streaming calls so that one compression state lasts as long as the connection's
 * writer or reader. A writer call compresses its input and flushes it, and a reader call inflates
 * whatever has arrived and passes it to a callback piece by piece. Because the state carries over
 * between calls, compressed bytes must reach the reader complete and in the order they were
 * written.
 */
#include "gatewaylib/rpc/deflate.hpp"

#include <zlib.h>

namespace orv::gatewaylib::rpc {
namespace {

// Size of the stack buffer in both directions, and so the upper bound of one piece handed to the
// callback.
constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

struct DeflateWriter::State {
  // Zero-initialised because zlib reads the allocator fields during init, null meaning its
  // defaults. `ok` records whether init succeeded and so whether the destructor has anything to
  // end.
  z_stream z{};
  bool ok = false;
};

DeflateWriter::DeflateWriter() : state_(std::make_unique<State>()) {
  // Negative window bits select raw deflate with a 32 KiB window (2^15); the reader's -15 has to
  // match.
  state_->ok = deflateInit2(&state_->z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

DeflateWriter::~DeflateWriter() {
  if (state_->ok) deflateEnd(&state_->z);
}

Status DeflateWriter::WriteFlushed(std::string_view plain, std::string& out) {
  if (!state_->ok) return Fail("rpc: deflate could not start", ErrorKind::kInternal);
  z_stream& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  char piece[kPiece];
  // A completely filled piece may mean that more output is waiting, so the loop goes on until
  // deflate leaves room. Z_BUF_ERROR only reports that no progress was possible and is not a
  // failure.
  do {
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    int rc = deflate(&z, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail("rpc: deflate failed: " + std::string(z.msg ? z.msg : "error"),
                  ErrorKind::kInternal);
    }
    out.append(piece, sizeof piece - z.avail_out);
  } while (z.avail_out == 0);
  return {};
}

struct InflateReader::State {
  z_stream z{};
  bool ok = false;
  bool ended = false;
};

InflateReader::InflateReader() : state_(std::make_unique<State>()) {
  state_->ok = inflateInit2(&state_->z, -15) == Z_OK;
}

InflateReader::~InflateReader() {
  if (state_->ok) inflateEnd(&state_->z);
}

// Empty input is accepted even after the final block; any further byte is then a protocol error.
Status InflateReader::Feed(std::string_view compressed,
                           const std::function<Status(std::string_view)>& plain) {
  if (!state_->ok) return Fail("rpc: inflate could not start", ErrorKind::kInternal);
  if (compressed.empty()) return {};
  if (state_->ended)
    return Fail("rpc: data after the end of the deflate stream", ErrorKind::kProtocol);
  z_stream& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  char piece[kPiece];
  while (z.avail_in > 0) {
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    int rc = inflate(&z, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return Fail("rpc: inflate failed: " + std::string(z.msg ? z.msg : "error"),
                  ErrorKind::kProtocol);
    }
    std::size_t got = sizeof piece - z.avail_out;
    if (got > 0) {
      if (auto ok = plain(std::string_view(piece, got)); !ok) return ok;
    }
    // Output produced together with the final block has already been handed on at this point.
    // Leftover input in the same call is refused here, later input by the `ended` test above.
    if (rc == Z_STREAM_END) {
      state_->ended = true;
      if (z.avail_in > 0) {
        return Fail("rpc: data after the end of the deflate stream", ErrorKind::kProtocol);
      }
      break;
    }
    // Without this break, input that yields no progress would keep the loop running forever.
    if (rc == Z_BUF_ERROR && got == 0) break;  // needs more input
  }
  return {};
}

}  // namespace orv::gatewaylib::rpc
