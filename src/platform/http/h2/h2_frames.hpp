#pragma once
// Internal to platform/http: what the HTTP/2 client and server sessions both do with nghttp2.
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message/message.hpp"

namespace orv::platform::http::detail {

// A field list for a HEADERS frame. Values are referred to, not copied (nghttp2 copies them
// when the frame is submitted): they must outlive the submission. Lowered names are kept here.
class H2FieldList {
 public:
  // A name sent as given (a pseudo-field, or one in lower case already).
  void Add(std::string_view name, std::string_view value);
  // A name lower-cased, as HTTP/2 sends every name.
  void AddLowered(std::string_view name, std::string_view value);
  // A value kept here (made for the list).
  void AddOwned(std::string_view name, std::string value);
  const nghttp2_nv* data() const { return fields_.data(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::deque<std::string> texts_;  // addresses stay put as it grows
  std::vector<nghttp2_nv> fields_;
};

// Copies bytes of `pieces` (the first one from `at`) into `buffer`, at most `length`; a piece
// copied to its end is dropped, its size told to `dropped`. The bytes copied.
std::size_t TakePieces(std::deque<std::string>& pieces, std::size_t& at, std::uint8_t* buffer,
                       std::size_t length, const std::function<void(std::size_t)>& dropped = {});

// Ends a body's source (in its read callback): the end of the stream, or, with trailers, a
// HEADERS frame of them that ends it.
void EndBodySource(nghttp2_session* session, std::int32_t id, const Headers& trailers,
                   std::uint32_t* flags);

// Appends the frames `session` has to send to `out` until it has about `most` bytes; 0, or
// nghttp2's (negative) error.
int GatherFrames(nghttp2_session* session, std::string& out, std::size_t most);

}  // namespace orv::platform::http::detail
