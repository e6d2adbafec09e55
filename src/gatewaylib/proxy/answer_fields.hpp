#pragma once
// The upstream's answer fields as the client gets them: copied into the client's answer in
// their order and filtered on the way (never copied whole and then cut).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gatewaylib/ctx/context.hpp"
#include "gatewaylib/request/hop_headers.hpp"
#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::proxy {

// The caller's quota as the three X-RateLimit fields tell it, as decimal text.
class RateLimitFields {
 public:
  static constexpr std::string_view kNames[] = {"X-RateLimit-Limit", "X-RateLimit-Remaining",
                                                "X-RateLimit-Reset"};

  RateLimitFields(std::int64_t limit, std::int64_t remaining, std::int64_t reset);
  // No quota to tell: every value is "0", text that lives for the process.
  static RateLimitFields None() { return RateLimitFields(); }
  // The limit of the session's access to the API when it has one, else the session's own;
  // None without a session (a keyless API).
  static RateLimitFields For(const ctx::RequestContext& context, const std::string& api_id);

  // Which of kNames `name` is (any case); -1 for none.
  static int IndexOf(std::string_view name);
  std::string_view Value(int index) const {
    return none_ ? std::string_view("0") : std::string_view(text_[index], size_[index]);
  }
  // Whether the values' text outlives this object: a field may refer to it instead of a copy.
  bool ValuesLast() const { return none_; }

 private:
  RateLimitFields() : none_(true) {}

  bool none_ = false;
  char text_[3][24] = {};
  std::size_t size_[3] = {};
};

// Adds the upstream's fields `from` to the client's answer fields `out`, in their order:
// those `hop` drops stay behind; a CORS field `out` holds already is not doubled; the
// X-RateLimit fields carry `limits` instead of the upstream's values, in the place of the
// upstream's first field of each name, or after the others when it sent none.
void CopyAnswerFields(const platform::http::Headers& from, const request::HopFilter& hop,
                      const RateLimitFields& limits, platform::http::Headers& out);

}  // namespace orv::gatewaylib::proxy
