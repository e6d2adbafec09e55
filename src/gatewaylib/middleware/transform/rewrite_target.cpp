/*
 * Splits a rewrite target into views of its scheme and host, copying nothing, so the text must
 * outlive the result. The whole text is checked first, path and query included, and only then is a
 * scheme looked for.
 */
#include "gatewaylib/middleware/transform/rewrite_target.hpp"

#include <cctype>

#include "lib/percent/percent.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

bool SchemeText(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool WellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    // The length is tested first, so the two digits are never read past the end: "/a%2" fails at
    // once.
    if (c == '%' && (i + 2 >= text.size() || percent::HexValue(text[i + 1]) < 0 ||
                     percent::HexValue(text[i + 2]) < 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<RewriteTargetParts> ParseRewriteTarget(std::string_view text) {
  if (!WellFormed(text)) return std::nullopt;
  RewriteTargetParts parts;
  std::size_t colon = text.find("://");
  if (colon != std::string_view::npos && SchemeText(text.substr(0, colon))) {
    parts.scheme = text.substr(0, colon);
    std::string_view after = text.substr(colon + 3);
    std::size_t end = after.find_first_of("/?#");
    parts.host = after.substr(0, end);
    if (parts.host.empty()) return std::nullopt;
  }
  return parts;
}

}  // namespace orv::gatewaylib::middleware::transform
