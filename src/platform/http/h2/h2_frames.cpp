/*
 * Carries header fields and body bytes between the program's own types and nghttp2's C interface.
 * Field lists go in through H2FieldList, body bytes through TakePieces and EndBodySource, and
 * GatherFrames collects the finished frames.
 */
#include "platform/http/h2/h2_frames.hpp"

#include <algorithm>
#include <cstring>

#include "platform/http/h2/h2_fields.hpp"

namespace orv::platform::http::detail {

void H2FieldList::Add(std::string_view name, std::string_view value) {
  // The casts are there because nghttp2_nv has non-const pointers; nghttp2 does not write through
  // them.
  fields_.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                     name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
}

void H2FieldList::AddLowered(std::string_view name, std::string_view value) {
  // The string gets its place in the deque before its address is taken, since a short string's
  // bytes lie inside the object itself.
  LowerFieldName(name, texts_.emplace_back());
  Add(texts_.back(), value);
}

void H2FieldList::AddOwned(std::string_view name, std::string value) {
  Add(name, texts_.emplace_back(std::move(value)));
}

std::size_t TakePieces(std::deque<std::string>& pieces, std::size_t& at, std::uint8_t* buffer,
                       std::size_t length, const std::function<void(std::size_t)>& dropped) {
  std::size_t copied = 0;
  while (copied < length && !pieces.empty()) {
    const std::string& piece = pieces.front();
    // With a 10-byte piece, at 3 and room for 4, this copies 4 and leaves at on 7, and the piece
    // stays in front for the next call.
    const std::size_t take = std::min(length - copied, piece.size() - at);
    std::memcpy(buffer + copied, piece.data() + at, take);
    copied += take;
    at += take;
    if (at == piece.size()) {
      if (dropped) dropped(piece.size());
      pieces.pop_front();
      at = 0;
    }
  }
  return copied;
}

void EndBodySource(nghttp2_session* session, std::int32_t id, const Headers& trailers,
                   std::uint32_t* flags) {
  *flags |= NGHTTP2_DATA_FLAG_EOF;
  if (trailers.Empty()) return;
  H2FieldList fields;
  for (const auto& field : trailers.All()) fields.AddLowered(field.name, field.value);
  // If the trailers cannot be submitted, the flag stays unset and the stream ends with the data,
  // without them.
  if (nghttp2_submit_trailer(session, id, fields.data(), fields.size()) == 0) {
    *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
  }
}

int GatherFrames(nghttp2_session* session, std::string& out, std::size_t most) {
  // Text already in out counts, and the size is checked before each chunk, so the last one may go
  // past most.
  while (out.size() < most) {
    const std::uint8_t* data = nullptr;
    const auto got = nghttp2_session_mem_send(session, &data);
    if (got < 0) return static_cast<int>(got);
    if (got == 0) break;
    // Copied at once: nghttp2's memory is valid only until the next send call.
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(got));
  }
  return 0;
}

}  // namespace orv::platform::http::detail
