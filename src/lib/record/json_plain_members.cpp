#include "lib/record/json_plain_members.hpp"

#include "lib/record/json_scanner.hpp"

namespace orv::record {
namespace {

// Takes a scanned string only while it is plain: printable ASCII, no escape.
struct PlainSink {
  bool plain = true;
  void Byte(char) { plain = false; }
  void CodePoint(char32_t) { plain = false; }
  void Sequence(std::string_view bytes) {
    for (char c : bytes) {
      if (c < 0x20 || c > 0x7e) plain = false;
    }
  }
};

// The next token, a plain string: its content (no escape to undo, so a view of the text).
std::optional<std::string_view> PlainString(json_scan::Scanner& in, std::string_view text) {
  in.SkipSpace();
  const std::size_t open = in.At();
  PlainSink sink;
  if (!in.String(sink) || !sink.plain) return std::nullopt;
  return text.substr(open + 1, in.At() - open - 2);
}

// The next token is `c`; consumed.
bool Take(json_scan::Scanner& in, char c) {
  in.SkipSpace();
  return in.Take(c);
}

}  // namespace

std::optional<std::string_view> PlainStringMembers::Find(std::string_view name) const {
  for (const auto& [member, value] : *this) {
    if (member == name) return value;
  }
  return std::nullopt;
}

std::optional<PlainStringMembers> ReadPlainStringMembers(std::string_view text) {
  json_scan::Scanner in(text);
  PlainStringMembers members;
  if (!Take(in, '{')) return std::nullopt;
  in.SkipSpace();
  if (!in.Peek('}')) {
    do {
      auto name = PlainString(in, text);
      if (!name || !Take(in, ':')) return std::nullopt;
      auto value = PlainString(in, text);
      if (!value || members.count == PlainStringMembers::kMax || members.Find(*name)) {
        return std::nullopt;
      }
      members.items[members.count++] = {*name, *value};
    } while (Take(in, ','));
  }
  if (!Take(in, '}')) return std::nullopt;
  in.SkipSpace();
  if (!in.AtEnd()) return std::nullopt;
  return members;
}

}  // namespace orv::record
