#pragma once
// Internal to this folder: turns the bytes received on a connection into requests, one at a
// time, within the server's limits. The parser is fed here rather than through the library's
// read operations, so that whatever it throws (a field longer than it can hold) ends as an
// answer for this connection instead of leaving the I/O loop.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orv::platform::http::detail {

class RequestReader {
 public:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  enum class Goal { kHeader, kMessage };
  enum class Step {
    kNeedMore,  // read more into buffer(), then Parse again
    kReached,   // the goal holds
    kRefused,   // answer refusal() and close
  };
  static constexpr std::size_t kReadSize = 65536;  // bytes asked of the socket per read

  RequestReader(std::uint32_t header_limit, std::uint64_t body_limit)
      : header_limit_(header_limit), body_limit_(body_limit) {}

  // Begins the next request; bytes already received after the last one stay buffered.
  void Start();
  // Parses what is buffered towards `goal`.
  Step Parse(Goal goal);
  int refusal() const { return refusal_; }

  boost::beast::flat_buffer& buffer() { return buffer_; }
  Parser& parser() { return *parser_; }

 private:
  Step Refuse(int status) {
    refusal_ = status;
    return Step::kRefused;
  }
  Step CheckHeader();

  const std::uint32_t header_limit_;
  const std::uint64_t body_limit_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bool header_checked_ = false;
  int refusal_ = 0;
};

}  // namespace orv::platform::http::detail
