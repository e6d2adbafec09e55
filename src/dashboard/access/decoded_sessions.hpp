#pragma once
// Sessions decoded from their stored text, kept by token with the text they were decoded from.
// A session is still read from Redis on every request, so a change or a sign-out counts at
// once; what is spared is decoding again the same text, which is most of what an authenticated
// request costs. An entry answers only when the text read now is byte for byte the text it
// was decoded from, so nothing of one stored value can answer for another. The decoded
// session is handed out shared and read-only: a request holds it without a copy.
// Bounded: when full, an entry makes room for the new one.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dashboard/web/user_session.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::access {

using SharedSession = std::shared_ptr<const web::UserSession>;

class DecodedSessions {
 public:
  explicit DecodedSessions(std::size_t capacity) : capacity_(capacity) {}

  // DecodeUserSession of `stored`, the text read under `token`; failures are not kept.
  Result<SharedSession> Decode(std::string_view token, std::string_view stored);
  // Whether the session last decoded under `token` is its user's access-key session (the
  // token is the user's access key); false when none is kept.
  bool LastUnderAccessKey(std::string_view token) const;
  std::size_t Size() const;

 private:
  // Tokens are random text, and only tokens whose session was read are kept: eight bytes
  // mixed in at a time spread them enough, at a fraction of the general string hash's cost
  // (every authenticated request hashes its token).
  struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const;
  };
  struct Entry {
    std::string stored;
    SharedSession session;
    bool under_access_key = false;
  };

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, TokenHash, std::equal_to<>> decoded_;
};

}  // namespace orv::dashboard::access
