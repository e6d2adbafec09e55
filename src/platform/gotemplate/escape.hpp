#pragma once
// Escaping of text for the places a value can land in an HTML page (internal to the engine).
#include <string>
#include <string_view>

#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate::escape {

inline constexpr std::string_view kUnsafe = "ZgotmplZ";

// & < > " ' as entities, NUL as U+FFFD (element text and quoted attribute values).
void Html(std::string& out, std::string_view s);
// Same, but entities already in `s` are kept (trusted markup placed in an attribute).
void HtmlNormalize(std::string& out, std::string_view s);
// For unquoted attribute values: also blanks, "=" and "`"; an empty value gives kUnsafe.
void HtmlUnquoted(std::string& out, std::string_view s);
// Markup with its tags removed (trusted markup placed in an attribute).
std::string StripTags(std::string_view html);

// The value as a script literal of its type: texts quoted, numbers and truth values bare,
// lists and maps as JSON; "<", ">", "&", quotes and line separators inside texts escaped.
void JsValue(std::string& out, const Json& j);
// The inside of a quoted script string.
void JsString(std::string& out, std::string_view s);
// The inside of a template literal (also "$", "{", "}" and "`").
void JsTemplateLiteral(std::string& out, std::string_view s);
// The inside of a regular-expression literal; empty gives "(?:)".
void JsRegexp(std::string& out, std::string_view s);

// True when the address names a scheme other than http, https or mailto.
bool UnsafeScheme(std::string_view url);
// Percent-encodes what may not stand in an address, keeping reserved characters and
// existing %xx escapes.
void UrlNormalize(std::string& out, std::string_view s);
// Percent-encodes everything but unreserved characters (query values).
void UrlEscape(std::string& out, std::string_view s);

// A style value made only of safe characters, otherwise kUnsafe.
void CssValue(std::string& out, std::string_view s);
// The inside of a quoted style string.
void CssString(std::string& out, std::string_view s);

}  // namespace orv::platform::gotemplate::escape
