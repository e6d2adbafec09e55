#include "gatewaylib/middleware/cache/entity_tags.hpp"

namespace orv::gatewaylib::middleware::cache {
namespace {

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The opaque tag with its quotes, without a weak "W/" mark.
std::string_view Opaque(std::string_view tag) {
  tag = Trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

bool NoneMatchHits(std::string_view if_none_match, std::string_view etag) {
  if (Trim(if_none_match).empty() || Trim(etag).empty()) return false;
  if (Trim(if_none_match) == "*") return true;
  const std::string_view wanted = Opaque(etag);
  // Tags are quoted and hold no '"' inside: a comma between quotes is part of a tag.
  std::size_t at = 0;
  while (at < if_none_match.size()) {
    std::size_t open = if_none_match.find('"', at);
    if (open == std::string_view::npos) break;
    std::size_t close = if_none_match.find('"', open + 1);
    if (close == std::string_view::npos) break;
    std::size_t start = open;
    if (start >= 2 && if_none_match.substr(start - 2, 2) == "W/") start -= 2;
    if (Opaque(if_none_match.substr(start, close + 1 - start)) == wanted) return true;
    at = close + 1;
  }
  return false;
}

}  // namespace orv::gatewaylib::middleware::cache
