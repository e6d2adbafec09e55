#include "lib/record/json_plain_members.hpp"

namespace orv::record {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the text from `at` on, skipping JSON whitespace.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  // The next token is `c`; consumed.
  bool Take(char c) {
    SkipSpace();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Peek(char c) {
    SkipSpace();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A string of printable ASCII other than '"' and '\\' (its content; no escape to undo).
  std::optional<std::string_view> PlainString() {
    if (!Take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  }
  bool AtEnd() {
    SkipSpace();
    return at_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && IsJsonSpace(text_[at_])) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string_view> PlainStringMembers::Find(std::string_view name) const {
  for (const auto& [member, value] : *this) {
    if (member == name) return value;
  }
  return std::nullopt;
}

std::optional<PlainStringMembers> ReadPlainStringMembers(std::string_view text) {
  PlainReader in(text);
  PlainStringMembers members;
  if (!in.Take('{')) return std::nullopt;
  if (!in.Peek('}')) {
    do {
      auto name = in.PlainString();
      if (!name || !in.Take(':')) return std::nullopt;
      auto value = in.PlainString();
      if (!value || members.count == PlainStringMembers::kMax || members.Find(*name)) {
        return std::nullopt;
      }
      members.items[members.count++] = {*name, *value};
    } while (in.Take(','));
  }
  if (!in.Take('}') || !in.AtEnd()) return std::nullopt;
  return members;
}

}  // namespace orv::record
