#pragma once
// A text in double quotes with the escapes of a string literal, for names in messages.
#include <string>
#include <string_view>

namespace orv::quote {

// "a\"b" for a"b: \" and \\, the C escapes \a \b \f \n \r \t \v, other control bytes
// (below 0x20 and 0x7f) as \xNN in lower-case hex; every other byte as it is.
std::string Quoted(std::string_view text);

// The same, appended to `out`.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace orv::quote
