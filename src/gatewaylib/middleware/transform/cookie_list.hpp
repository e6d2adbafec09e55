#pragma once
// The cookies of a Cookie header value: "a=1; b=2" as its pieces, each name and value with the
// blanks around them taken off.
#include <string_view>
#include <vector>

namespace orv::gatewaylib::middleware::transform {

struct CookiePiece {
  std::string_view name;
  std::string_view value;  // as sent (quotes kept)
  std::string_view text;   // the whole piece, blanks around it taken off
};

// The pieces of one Cookie field's value, in order; a piece without "=" has an empty value.
std::vector<CookiePiece> SplitCookies(std::string_view value);

}  // namespace orv::gatewaylib::middleware::transform
