#pragma once
// Sessions decoded from their stored text, kept by token with the text they were decoded from.
// A session is still read from Redis on every request, so a change or a sign-out counts at
// once; what is spared is decoding again the same text, which is most of what an authenticated
// request costs. An entry answers only when the text read now is byte for byte the text it
// was decoded from, so nothing of one stored value can answer for another. The decoded
// session is handed out shared and read-only: a request holds it without a copy.
// Bounded: when full, an entry makes room for the new one.
//
// Each thread also keeps the sessions it decoded last, a few by token, in front of the shared
// map: a token whose text is read again on the same thread is answered without the lock. These
// answer only as the shared entries do (same token, same text, byte for byte).
#include <cstddef>
#include <cstdint>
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
  explicit DecodedSessions(std::size_t capacity);

  // DecodeUserSession of `stored`, the text read under `token`; failures are not kept.
  Result<SharedSession> Decode(std::string_view token, std::string_view stored);
  // What the session last decoded under `token` was.
  enum class Kind {
    kUnknown,           // none is kept
    kAccessKeySession,  // the token is its user's access key
    kDashboardSession,  // the token is not its user's access key
  };
  Kind LastKindUnder(std::string_view token) const;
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
  struct ThreadEntry;
  // This thread's entry at the token's place (see decoded_sessions.cpp).
  static ThreadEntry& ThreadEntryAt(std::string_view token);
  // This thread's entry at the token's place, when it is this store's and the token's.
  ThreadEntry* ThreadEntryFor(std::string_view token) const;
  void KeepOnThread(std::string_view token, std::string_view stored, const SharedSession& session,
                    bool under_access_key) const;

  const std::size_t capacity_;
  // Tells this store's entries in a thread's memo from those of a store that was at the same
  // address before.
  const std::uint64_t serial_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, TokenHash, std::equal_to<>> decoded_;
};

}  // namespace orv::dashboard::access
