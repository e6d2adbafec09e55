/*
 * Supplies the functions that portal templates call by name. Each registered lambda turns its
 * single argument into text and passes it to a helper, which returns a value marked as trusted
 * HTML or CSS so that the engine inserts it without escaping. The Base64 decoder behind "b64"
 * works on groups of four characters and returns what it has decoded so far when it meets a fault.
 */
#include "dashboard/portal/template_functions.hpp"

#include <array>

#include "platform/markdown/markdown.hpp"

namespace orv::dashboard::portal {
namespace {

namespace gt = platform::gotemplate;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet, '=' included, so padding has to be handled before
// the call.
int Sextet(char c) {
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The argument as text: strings as they are, anything else as the template prints it.
std::string Text(const gt::Value& v) { return v.IsString() ? v.str() : gt::ToText(v); }

}  // namespace

std::string DecodeBase64Prefix(std::string_view text) {
  std::string out;
  std::array<char, 4> group{};
  std::size_t filled = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    group[filled++] = c;
    if (filled < 4) continue;
    filled = 0;
    int a = Sextet(group[0]), b = Sextet(group[1]);
    int c3 = group[2] == '=' ? 0 : Sextet(group[2]);
    int d = group[3] == '=' ? 0 : Sextet(group[3]);
    // "xx==" holds one byte and "xxx=" two; padding anywhere else is a fault.
    bool pad2 = group[2] == '=' && group[3] == '=';
    bool pad1 = group[2] != '=' && group[3] == '=';
    // A '=' in the first or second place is caught as -1, and one in the third place needs another
    // in the fourth. Nothing of a faulty group is written.
    if (a < 0 || b < 0 || c3 < 0 || d < 0 || (group[2] == '=' && !pad2)) break;
    // "aGk=" gives 26, 6 and 36: 26<<2 | 6>>4 is 104 ('h'), then 6<<4 | 36>>2 is 105 ('i'), and
    // pad1 ends the decoding.
    out.push_back(static_cast<char>(a << 2 | b >> 4));
    if (pad2) break;
    out.push_back(static_cast<char>((b & 0xf) << 4 | c3 >> 2));
    if (pad1) break;
    out.push_back(static_cast<char>((c3 & 0x3) << 6 | d));
  }
  return out;
}

gt::Value MarkDowner(std::string_view text) {
  return gt::Value::Trusted(gt::Trust::kHtml, platform::markdown::ToHtml(text));
}

gt::Value B64Decoder(std::string_view text) {
  return gt::Value::Trusted(gt::Trust::kHtml, DecodeBase64Prefix(text));
}

gt::Value SafeCSS(std::string_view text) {
  return gt::Value::Trusted(gt::Trust::kCss, std::string(text));
}

gt::FuncMap PortalTemplateFunctions() {
  gt::FuncMap functions;
  functions.Add("markDown", 1,
                [](gt::Args a) -> Result<gt::Value> { return MarkDowner(Text(a[0])); });
  functions.Add("b64", 1, [](gt::Args a) -> Result<gt::Value> { return B64Decoder(Text(a[0])); });
  functions.Add("safeCSS", 1, [](gt::Args a) -> Result<gt::Value> { return SafeCSS(Text(a[0])); });
  return functions;
}

}  // namespace orv::dashboard::portal
