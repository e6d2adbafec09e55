#pragma once
// Text for XML content and attribute values: "&", "<", ">" and both quotes written as
// references.
#include <string>
#include <string_view>

namespace orv::platform::xml {

enum class EscapeStyle {
  // &quot; and &apos;; white space as it is.
  kNamed,
  // &#34; and &#39;, and tab, line feed and carriage return as &#x9;, &#xA; and &#xD; (so
  // that they survive in attribute values).
  kNumeric,
  // &#34; and &#39;; white space as it is (text that may land in XML or in an HTML page).
  kNumericQuotes,
};

void AppendEscaped(std::string& out, std::string_view text, EscapeStyle style);

}  // namespace orv::platform::xml
