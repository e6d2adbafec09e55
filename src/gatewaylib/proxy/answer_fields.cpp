/*
 * Turns the caller's quota into three decimal texts and merges them into the upstream's fields
 * while those are copied to the client's answer. For picks the quota for a request, and
 * CopyAnswerFields then walks the upstream's fields once, puts the quota values where the upstream
 * had its own, and adds the rest at the end.
 */
#include "gatewaylib/proxy/answer_fields.hpp"

#include <charconv>

#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// The lengths of the X-RateLimit names (LengthBit): most fields are told apart by theirs
// without a call.
constexpr std::uint64_t kRateLimitLengths = request::LengthBits(RateLimitFields::kNames);

}  // namespace

RateLimitFields::RateLimitFields(std::int64_t limit, std::int64_t remaining, std::int64_t reset) {
  const std::int64_t values[3] = {limit, remaining, reset};
  for (int i = 0; i < 3; ++i) {
    // 24 bytes hold any 64-bit value (the longest has 20 characters with its sign), so to_chars
    // cannot run out of room and its error code is not read.
    char* end = std::to_chars(text_[i], text_[i] + sizeof text_[i], values[i]).ptr;
    size_[i] = static_cast<std::size_t>(end - text_[i]);
  }
}

RateLimitFields RateLimitFields::For(const ctx::RequestContext& context,
                                     const std::string& api_id) {
  const auto& session = context.Session();
  if (!session) return None();
  auto access = session->AccessRights.find(api_id);
  if (access != session->AccessRights.end() && access->second.Limit) {
    const auto& limit = *access->second.Limit;
    return RateLimitFields(limit.QuotaMax, limit.QuotaRemaining, limit.QuotaRenews);
  }
  return RateLimitFields(session->QuotaMax, session->QuotaRemaining, session->QuotaRenews);
}

int RateLimitFields::IndexOf(std::string_view name) {
  for (int i = 0; i < 3; ++i) {
    if (platform::http::EqualsIgnoreCase(name, kNames[i])) return i;
  }
  return -1;
}

void CopyAnswerFields(const platform::http::Headers& from, const request::HopFilter& hop,
                      const RateLimitFields& limits, platform::http::Headers& out) {
  bool limit_sent[3] = {false, false, false};
  // The fields `from` knows to be well formed stay known as such (the limits' values are
  // digits); the answer writer checks the others.
  const std::size_t checked = from.CheckedFields();
  std::size_t index = 0;
  for (const auto& field : from.All()) {
    // The position counts dropped fields too, because CheckedFields counts positions in `from`:
    // with 2 checked and the first dropped, the second is still position 1 and known.
    const bool well_formed = index++ < checked;
    // This comes before the quota test, so a dropped X-RateLimit field does not count as sent and
    // its value is added after the loop.
    if (hop.Drops(field.name)) continue;
    // The names are 17, 21 and 17 characters long; a match of length alone proves nothing, so
    // IndexOf still decides.
    const bool may_be_limit = (request::LengthBit(field.name.size()) & kRateLimitLengths) != 0;
    if (const int which = may_be_limit ? RateLimitFields::IndexOf(field.name) : -1; which >= 0) {
      if (!limit_sent[which]) {
        well_formed ? out.AddChecked(field.name, limits.Value(which))
                    : out.Add(field.name, limits.Value(which));
      }
      limit_sent[which] = true;
      continue;
    }
    if (field.name.starts_with("Access-Control-") && out.Has(field.name)) continue;
    well_formed ? out.AddChecked(field.name, field.value) : out.Add(field.name, field.value);
  }
  for (int i = 0; i < 3; ++i) {
    if (limit_sent[i]) continue;
    // Other values lie in the buffer of `limits`, which may be a temporary of the caller's, so
    // those are added as copies.
    if (limits.ValuesLast()) {
      out.AddCheckedView(RateLimitFields::kNames[i], limits.Value(i));
    } else {
      out.AddChecked(RateLimitFields::kNames[i], limits.Value(i));
    }
  }
}

}  // namespace orv::gatewaylib::proxy
