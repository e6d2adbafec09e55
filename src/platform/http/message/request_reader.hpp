#pragma once
// Internal to platform/http: turns the bytes received on a connection into requests, one at a
// time, within the server's limits. The request's line, fields and body are read straight into
// the connection's own Request, whose strings keep their storage from one request to the next;
// its header fields are views of the bytes received, which stay in place until the next Start
// (bytes that must move while a request is read are copied into the request first).
//
//   reader.Start(request);                      // the next request of the connection
//   for (;;) {
//     switch (reader.Parse(Goal::kMessage)) {
//       case Step::kNeedMore: read into reader.ReadSpace(), then reader.Commit(n); continue;
//       case Step::kRefused:  answer reader.refusal() and close;
//       case Step::kReached:  the request is whole;
//     }
//   }
//
// HTTP/1.0 and 1.1 only. Lines end in CR LF; a bare LF, a NUL, a CR or another control byte in
// a field, a field folded over lines, a second Host or Content-Length, a Content-Length beside
// Transfer-Encoding or a transfer coding that does not end in chunked are refused with 400.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message/message.hpp"

namespace orv::platform::http::detail {

class RequestReader {
 public:
  enum class Goal { kHeader, kMessage };
  enum class Step {
    kNeedMore,  // read more into ReadSpace(), Commit, then Parse again
    kReached,   // the goal holds
    kRefused,   // answer refusal() and close
  };
  // The most a single read asks of the socket.
  static constexpr std::size_t kReadSize = 65536;
  // A field name or value longer than this is refused (431 in the head, 400 in a trailer).
  static constexpr std::size_t kMaxFieldBytes = 65535;

  RequestReader(std::uint32_t header_limit, std::uint64_t body_limit)
      : header_limit_(header_limit), body_limit_(body_limit) {}

  // Begins the next request, cleared and then filled as it is read; bytes already received
  // after the last one stay buffered. `into` must outlive the reading of this request; the
  // reader must outlive the use of its fields, which point into the reader's bytes until the
  // next Start.
  void Start(Request& into);
  // Parses what is buffered towards `goal`.
  Step Parse(Goal goal);
  int refusal() const { return refusal_; }

  // Where the next read puts its bytes (never empty), and how many it put there.
  std::span<char> ReadSpace();
  void Commit(std::size_t n) { end_ += n; }
  // Bytes received and not parsed yet.
  std::size_t Buffered() const { return end_ - begin_; }
  // Whether any byte of the request begun by Start has been received.
  bool Begun() const { return phase_ != Phase::kRequestLine || end_ > begin_; }
  // Takes the bytes received and not parsed (those that followed the request on a connection
  // switched to another protocol).
  std::string TakeBuffered() {
    std::string taken(bytes_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return taken;
  }

  // Once the head is read: the body's bytes go to `body` (appended as they are parsed; the
  // caller takes them out) and its trailer fields to `trailers`, and the request's fields get
  // copies of their text, so that the request may be read elsewhere while its body is read.
  void Stream(std::string* body, Headers* trailers);

  // Once the head is read:
  bool KeepAlive() const { return keep_alive_; }
  // Whether the whole request (its body too) has been read.
  bool Done() const { return phase_ == Phase::kDone; }

 private:
  enum class Phase {
    kRequestLine,
    kFields,
    kBody,       // Content-Length bytes
    kChunkSize,  // a chunk's size line
    kChunkData,
    kChunkEnd,  // the CR LF after a chunk's data
    kTrailer,
    kDone,
  };
  enum class LineStep { kLine, kNeedMore, kRefused };

  Step Refuse(int status) {
    refusal_ = status;
    return Step::kRefused;
  }
  std::string_view Data() const { return {bytes_.data() + begin_, end_ - begin_}; }
  void Consume(std::size_t n);
  // The next whole line (without its CR LF) when one is buffered. `limit` bounds the bytes
  // this part of the request may take, `used` counts what it took so far; over the limit the
  // request is refused with `status`.
  LineStep NextLine(std::string_view& line, std::uint64_t& used, std::uint64_t limit, int status);
  Step OnRequestLine(std::string_view line);
  // A header (in_head) or trailer field line.
  Step OnField(std::string_view line, bool in_head);
  Step OnHeadEnd();
  Step OnChunkSize(std::string_view line);
  Step TakeBody(std::uint64_t& remaining);

  const std::uint32_t header_limit_;
  const std::uint64_t body_limit_;

  std::vector<char> bytes_;
  std::size_t begin_ = 0;    // first byte not parsed
  std::size_t end_ = 0;      // end of the bytes received
  std::size_t scanned_ = 0;  // bytes after begin_ known to hold no line end
  std::size_t floor_ = 0;    // first byte the request being read may point into

  Request* request_ = nullptr;
  std::string* body_into_ = nullptr;  // set: the body streams there
  Headers* trailers_into_ = nullptr;
  Phase phase_ = Phase::kRequestLine;
  int refusal_ = 0;
  std::uint64_t head_bytes_ = 0;
  std::uint64_t trailer_bytes_ = 0;
  std::uint64_t chunk_line_bytes_ = 0;
  std::uint64_t remaining_ = 0;  // of the body or of the current chunk
  std::uint64_t body_bytes_ = 0;
  int hosts_ = 0;
  bool has_length_ = false;
  bool has_coding_ = false;
  bool chunked_ = false;
  bool close_ = false;
  bool keep_alive_token_ = false;
  bool keep_alive_ = false;
};

}  // namespace orv::platform::http::detail
