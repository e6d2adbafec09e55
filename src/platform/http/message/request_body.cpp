/*
 * Collects a streamed request body into one string, blocking the calling thread on one read after
 * another until an empty piece marks the end.
 */
#include <future>

#include "platform/http/message/message.hpp"

namespace orv::platform::http {

Result<std::string> ReadWholeBody(RequestBody& body, std::size_t limit) {
  std::string whole;
  for (;;) {
    // Checked after each append: exactly `limit` bytes pass, and `whole` may exceed it by one
    // piece before the refusal.
    if (whole.size() > limit) {
      return std::unexpected(Error("request body larger than " + std::to_string(limit) + " bytes",
                                   ErrorKind::kInvalidArgument, 413));
    }
    // Each piece is taken in on the I/O thread; this thread waits for it.
    std::promise<Result<bool>> more;
    auto told = more.get_future();
    // Capturing locals by reference relies on told.get() below, which holds this frame until the
    // promise is set.
    body.Read([&whole, &more](Result<std::string_view> piece) {
      if (!piece) return more.set_value(std::unexpected(piece.error()));
      whole.append(*piece);
      more.set_value(!piece->empty());
    });
    auto going_on = told.get();
    if (!going_on) return std::unexpected(going_on.error());
    if (!*going_on) return whole;
  }
}

}  // namespace orv::platform::http
