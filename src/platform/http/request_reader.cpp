#include "platform/http/request_reader.hpp"

#include <stdexcept>

namespace orv::platform::http::detail {

namespace bhttp = boost::beast::http;

void RequestReader::Start() {
  parser_.emplace();
  parser_->header_limit(header_limit_);
  parser_->body_limit(body_limit_);
  header_checked_ = false;
  refusal_ = 0;
}

RequestReader::Step RequestReader::CheckHeader() {
  header_checked_ = true;
  // HTTP/1.1 asks for exactly one Host; two (or none) are refused rather than guessed at.
  const auto& req = parser_->get();
  auto hosts = req.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return Refuse(400);
  return Step::kReached;
}

RequestReader::Step RequestReader::Parse(Goal goal) {
  for (;;) {
    if (parser_->is_header_done() && !header_checked_) {
      if (auto step = CheckHeader(); step == Step::kRefused) return step;
    }
    if (goal == Goal::kHeader ? parser_->is_header_done() : parser_->is_done()) {
      return Step::kReached;
    }
    if (buffer_.size() == 0) return Step::kNeedMore;
    boost::beast::error_code ec;
    std::size_t used = 0;
    // The parser sees at most a header's worth of bytes at a time: a body passes through in
    // such steps, while a chunk-size line or a trailer that does not fit is refused below.
    boost::asio::const_buffer data = buffer_.data();
    if (data.size() > header_limit_) data = boost::asio::const_buffer(data.data(), header_limit_);
    try {
      used = parser_->put(data, ec);
    } catch (const std::length_error&) {
      // One field longer than the parser holds: in the header, or in a chunked trailer.
      return Refuse(parser_->is_header_done() ? 400 : 431);
    }
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) {
      // The header's limit is the parser's own; this one bounds a chunk-size line or a
      // trailer, which the parser would otherwise let grow without end.
      if (buffer_.size() >= header_limit_) return Refuse(parser_->is_header_done() ? 400 : 431);
      return Step::kNeedMore;
    }
    if (ec == bhttp::error::header_limit) return Refuse(431);
    if (ec == bhttp::error::body_limit) return Refuse(413);
    if (ec) return Refuse(400);
  }
}

}  // namespace orv::platform::http::detail
