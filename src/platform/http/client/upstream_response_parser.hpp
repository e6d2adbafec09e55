#pragma once
// Internal to platform/http: turns the bytes an upstream sends into the head, body pieces and
// trailers of its answers, one answer at a time, without copying the body.
//
//   parser.Start(head_request);
//   for (;;) switch (parser.Parse(bytes, used)) {   // drop `used` bytes after each call
//     case kNeedMore: read more; at the end of the stream call Parse(AtEnd) instead
//     case kHead:     parser.head() (a 1xx head is followed by the next head); its fields
//                     refer to `bytes`: copy them (Headers::CopyTextWithin) before the bytes change
//     case kBody:     parser.piece(), a view into `bytes`
//     case kEnd:      parser.trailers(); parser.KeepAlive()
//     case kError:    parser.error()
//   }
//
// Framing, in order: no body for an answer to HEAD, for 1xx, 204 and 304; chunked when the
// last transfer coding is chunked (Content-Length is then ignored); Content-Length; else the
// body runs until the upstream closes. Line ends may be CR LF or a bare LF. Differing
// Content-Length values, a malformed length or chunk size, a folded field and a head over the
// limit are errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/message/message.hpp"
#include "platform/http/client/upstream_client.hpp"

namespace orv::platform::http::detail {

class UpstreamResponseParser {
 public:
  enum class Step { kNeedMore, kHead, kBody, kEnd, kError };

  explicit UpstreamResponseParser(std::size_t max_head_bytes) : max_head_bytes_(max_head_bytes) {}

  // Begins the answer to a request; `head_request`: it was a HEAD request.
  void Start(bool head_request);
  // Parses from the front of `bytes`; `used` tells how many bytes were taken.
  Step Parse(std::string_view bytes, std::size_t& used);
  // At the end of the stream, with every byte before it parsed: kEnd when the body was
  // delimited by the close, kError otherwise.
  Step AtEnd();

  UpstreamHead& head() { return head_; }
  std::string_view piece() const { return piece_; }
  Headers& trailers() { return trailers_; }
  const std::string& error() const { return error_; }
  // Whether the connection may carry another request once this answer has ended.
  bool KeepAlive() const { return keep_alive_; }
  // Whether any byte of an answer has been parsed since Start.
  bool Began() const { return began_; }

 private:
  enum class Phase { kStatus, kFields, kBody, kChunkSize, kChunkData, kChunkEnd, kTrailer,
                     kUntilClose, kDone };
  Step Fail(std::string what) {
    error_ = std::move(what);
    phase_ = Phase::kDone;
    return Step::kError;
  }
  Step FailHeadTooLarge() {
    return Fail("answer head larger than " + std::to_string(max_head_bytes_) + " bytes");
  }
  // The next line of `bytes` from `at`, without its line end; false when none is whole yet.
  bool NextLine(std::string_view bytes, std::size_t& at, std::string_view& line);
  Step OnStatusLine(std::string_view line);
  // A field line (or the empty line that ends the fields), with what its checks need: found
  // in one pass over its bytes.
  struct FieldLine {
    std::string_view line;     // without its line end
    std::size_t colon = 0;     // of the first colon in `line`; npos: none
    bool name_has_blank = false;     // a blank before that colon
    bool value_has_refused = false;  // a NUL or CR after it
  };
  // The next field line of `bytes` from `at`; false when none is whole yet.
  // (In the parser's loop itself: it runs for every line of every head.)
  [[gnu::always_inline]] inline static bool NextFieldLine(std::string_view bytes,
                                                          std::size_t& at, FieldLine& field);
  // `in_place`: the field refers to the line's text (a head's, until CopyTextWithin).
  Step OnField(const FieldLine& field, Headers& into, bool in_place);
  Step OnHeadEnd();
  Step OnChunkSize(std::string_view line);

  const std::size_t max_head_bytes_;
  bool head_request_ = false;
  Phase phase_ = Phase::kStatus;
  UpstreamHead head_;
  Headers trailers_;
  std::string_view piece_;
  std::string error_;
  std::size_t head_bytes_ = 0;
  std::uint64_t remaining_ = 0;
  bool has_length_ = false;
  bool chunked_ = false;
  bool keep_alive_ = false;
  bool began_ = false;
};

}  // namespace orv::platform::http::detail
