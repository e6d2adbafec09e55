#pragma once
// Text placed into XML attributes and elements that this server writes.
#include <string>
#include <string_view>

#include "platform/xml/escape.hpp"

namespace orv::platform::saml {

// Quotes, "&", "<", ">" and line breaks as character references.
inline std::string XmlEscape(std::string_view text) {
  std::string out;
  xml::AppendEscaped(out, text, xml::EscapeStyle::kNumeric);
  return out;
}

}  // namespace orv::platform::saml
