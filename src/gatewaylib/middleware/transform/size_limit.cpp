/*
 * Refuses requests that are too large, going by their Content-Length. ProcessRequest applies the
 * version's global limit first and then that of a matching path rule; a request has to pass both.
 * CheckRequestLimit does each comparison and ParseSizeText reads the header.
 */
#include "gatewaylib/middleware/transform/size_limit.hpp"

#include <algorithm>
#include <charconv>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {

// The sign is taken off first and the digits are read unsigned, so the full signed range can be
// checked afterwards. "0x10" gives 16, "010" gives 8 and "-5" gives -5.
std::optional<std::int64_t> ParseSizeText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch; it goes on as octal "x" and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // Digits only: from_chars would take a second sign.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Refuses overflow and also trailing text, as in "12a", where from_chars stops early without an
  // error.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // The smallest value has no positive counterpart in 64 bits, so it is returned directly and not
  // negated.
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Outcome CheckRequestLimit(const platform::http::Request& request, std::int64_t limit) {
  std::string_view length = request.headers.Get("Content-Length");
  if (length.empty()) {
    return Outcome::Failed("Content length is required for this request", 411);
  }
  auto parsed = ParseSizeText(length);
  if (!parsed) {
    log::Get()
        .WithError("strconv.ParseInt: parsing \"" + std::string(length) + "\": invalid syntax")
        .Error("String conversion for content length failed");
    return Outcome::Failed("content length is not a valid Integer", 400);
  }
  // The bytes already held count when they exceed the declared length, so a negative or too small
  // value does not lower the size.
  std::int64_t size = std::max(*parsed, static_cast<std::int64_t>(request.body.size()));
  // A size equal to the limit passes.
  if (size > limit) {
    log::Get()
        .Base()
        .WithFields({{"size", std::to_string(size)}, {"limit", std::to_string(limit)}})
        .Info("Attempted access with large request size, blocked.");
    return Outcome::Failed("Request is too large", 400);
  }
  return Outcome::Next();
}

Outcome RequestSizeLimitMiddleware::ProcessRequest(Exchange& x, const Json&) {
  const apispec::APISpec& spec = *x.api.spec;
  apispec::VersionChoice version = spec.Version(x.request, x.context);
  std::int64_t global = version.version ? version.version->GlobalSizeLimit : 0;
  auto& log = log::Get();
  log.Debug("Request size limiter active");
  log.Debug("Global limit is: " + std::to_string(global));
  // Zero or less means no global limit, and then no Content-Length is demanded here.
  if (global > 0) {
    log.Debug("Checking global limit");
    Outcome checked = CheckRequestLimit(x.request, global);
    if (checked.error) return checked;
  }
  if (version.version && version.rules && !version.version->ExtendedPaths.SizeLimit.empty()) {
    if (const apispec::URLSpec* rule =
            spec.FirstRule(x.request, x.context, apispec::URLStatus::kRequestSizeLimit)) {
      log.Debug("Request size limit matched for this URL, checking...");
      // Unlike the global limit, a rule's limit of 0 is applied as it stands: a size above 0 is
      // refused.
      return CheckRequestLimit(x.request, rule->RequestSize.SizeLimit);
    }
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
