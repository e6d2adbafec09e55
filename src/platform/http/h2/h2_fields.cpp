/*
 * Decides which request fields HTTP/2 leaves out and converts field names between the two
 * protocols' spellings, touching ASCII letters only.
 */
#include "platform/http/h2/h2_fields.hpp"

#include <array>

#include "platform/http/message/message.hpp"

namespace orv::platform::http::detail {

bool StaysOffHttp2(std::string_view name, std::string_view value) {
  static constexpr std::array<std::string_view, 7> kLeft = {
      "Connection", "Keep-Alive",     "Proxy-Connection", "Transfer-Encoding",
      "Upgrade",    "Content-Length", "Host"};
  for (std::string_view left : kLeft) {
    if (EqualsIgnoreCase(name, left)) return true;
  }
  // The one field judged by its value: "TE: trailers" may go out, "TE: gzip" may not.
  return EqualsIgnoreCase(name, "TE") && !EqualsIgnoreCase(value, "trailers");
}

void LowerFieldName(std::string_view name, std::string& out) {
  out.assign(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void CanonicalFieldName(std::string_view name, std::string& out) {
  out.assign(name);
  bool word_start = true;
  for (char& c : out) {
    if (word_start && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!word_start && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Only a hyphen starts a new word, so a digit uses up the start: "x-3d" becomes "X-3d".
    word_start = c == '-';
  }
}

}  // namespace orv::platform::http::detail
