#pragma once
// Sessions decoded from their stored text, kept by that text. A session is still read from
// Redis on every request, so a change or a sign-out counts at once; what is spared is decoding
// again the same text, which is most of what an authenticated request costs. Identical text
// decodes to the identical session, so nothing of one stored value can answer for another.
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

class DecodedSessions {
 public:
  explicit DecodedSessions(std::size_t capacity) : capacity_(capacity) {}

  // DecodeUserSession of the text; failures are not kept.
  Result<web::UserSession> Decode(std::string_view stored);
  std::size_t Size() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const web::UserSession>, TextHash,
                     std::equal_to<>>
      decoded_;
};

}  // namespace orv::dashboard::access
