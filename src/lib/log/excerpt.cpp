#include "lib/log/excerpt.hpp"

#include <algorithm>

namespace orv::log {

std::string Excerpt(std::string_view text, bool already_cut) {
  if (text.size() <= kExcerptBytes && !already_cut) return std::string(text);
  std::size_t end = std::min(text.size(), kExcerptBytes);
  if (end < text.size()) {
    // Back to the start of the sequence that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out(text.substr(0, end));
  out += " ... (cut)";
  return out;
}

}  // namespace orv::log
