#include "gatewaylib/jsvm/json_push.hpp"

#include <array>

namespace orv::gatewaylib::jsvm {
namespace {

// Deeper texts are left to JSON.parse (the recursion below stays small).
constexpr int kDeepest = 32;
// Integers of at most this many digits are exact as doubles.
constexpr std::size_t kLongestInteger = 15;

// Reads values from a text; every method answers false (the stack left as the caller must
// reset it) where the text leaves the plain form. Without a context it only checks the text.
class PlainReader {
 public:
  PlainReader(duk_context* ctx, std::string_view text) : ctx_(ctx), text_(text) {}

  bool Document() {
    if (!Value(0)) return false;
    return AtEnd();
  }

  bool AtEnd() {
    SkipBlanks();
    return at_ == text_.size();
  }

  // The opening brace of a top-level object; `ended` when the closing one follows at once.
  bool OpenObject(bool& ended) {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '{') return false;
    ++at_;
    ended = Closes('}');
    return true;
  }

  // One member of a top-level object (checked, nothing pushed): its key's bytes and its
  // value's text; `ended` after the last one. With `expected`, false as soon as the key is
  // another.
  bool Member(std::string_view& key, std::string_view& value, bool& ended,
              const std::string_view* expected = nullptr) {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    const std::size_t key_start = at_;
    if (!String()) return false;
    key = text_.substr(key_start, at_ - 1 - key_start);
    if (expected != nullptr && key != *expected) return false;
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    SkipBlanks();
    const std::size_t value_start = at_;
    if (!Value(1)) return false;
    value = text_.substr(value_start, at_ - value_start);
    return Separator('}', ended);
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
  }

  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // After the opening quote: the bytes up to the closing one, none below 0x20, no escape.
  bool String() {
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        if (ctx_ != nullptr) duk_push_lstring(ctx_, text_.data() + start, at_ - start);
        ++at_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      ++at_;
    }
    return false;
  }

  bool Integer() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    double value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      value = value * 10 + (text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > kLongestInteger || (digits > 1 && text_[start] == '0')) {
      return false;
    }
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return false;
    }
    if (ctx_ != nullptr) duk_push_number(ctx_, negative ? -value : value);
    return true;
  }

  // After the opening bracket: true when the closing one follows at once (eaten).
  bool Closes(char close) {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != close) return false;
    ++at_;
    return true;
  }

  // After a member or an element: a comma (more follow) or the closing bracket (`ended`).
  bool Separator(char close, bool& ended) {
    SkipBlanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    ended = c == close;
    return ended || c == ',';
  }

  bool Members(int depth) {
    const duk_idx_t object = ctx_ != nullptr ? duk_push_object(ctx_) : 0;
    for (bool ended = Closes('}'); !ended;) {
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      ++at_;
      if (!String()) return false;
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != ':') return false;
      ++at_;
      if (!Value(depth + 1)) return false;
      if (ctx_ != nullptr) orv_duk_def_member(ctx_, object);
      if (!Separator('}', ended)) return false;
    }
    return true;
  }

  bool Elements(int depth) {
    const duk_idx_t array = ctx_ != nullptr ? duk_push_array(ctx_) : 0;
    duk_uarridx_t index = 0;
    for (bool ended = Closes(']'); !ended; ++index) {
      if (!Value(depth + 1)) return false;
      if (ctx_ != nullptr) orv_duk_def_element(ctx_, array, index);
      if (!Separator(']', ended)) return false;
    }
    if (ctx_ != nullptr) duk_set_length(ctx_, array, index);
    return true;
  }

  bool Value(int depth) {
    if (depth > kDeepest) return false;
    SkipBlanks();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': ++at_; return Members(depth);
      case '[': ++at_; return Elements(depth);
      case '"': ++at_; return String();
      case 't':
        if (!Literal("true")) return false;
        if (ctx_ != nullptr) duk_push_true(ctx_);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        if (ctx_ != nullptr) duk_push_false(ctx_);
        return true;
      case 'n':
        if (!Literal("null")) return false;
        if (ctx_ != nullptr) duk_push_null(ctx_);
        return true;
      default: return Integer();
    }
  }

  duk_context* ctx_;
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool PushPlainJson(duk_context* ctx, std::string_view text) {
  const duk_idx_t top = duk_get_top(ctx);
  PlainReader reader(ctx, text);
  if (reader.Document()) return true;
  duk_set_top(ctx, top);
  return false;
}

std::vector<PlainMember> PlainMembers(std::string_view text) {
  std::vector<PlainMember> members;
  PlainReader reader(nullptr, text);
  bool ended = false;
  if (!reader.OpenObject(ended)) return {};
  while (!ended) {
    PlainMember member;
    if (!reader.Member(member.key, member.value, ended)) return {};
    for (const auto& earlier : members) {
      if (earlier.key == member.key) return {};
    }
    members.push_back(member);
  }
  if (!reader.AtEnd() || members.size() > kMostShapeMembers) return {};
  return members;
}

bool FillPlainJson(duk_context* ctx, std::string_view text, std::span<const PlainMember> shape,
                   PushShaped push, void* udata) {
  if (shape.empty() || shape.size() > kMostShapeMembers) return false;
  // First the whole text is read and checked, so that the object is taken and changed only
  // when every member will go in.
  std::array<std::string_view, kMostShapeMembers> values;
  PlainReader reader(nullptr, text);
  bool ended = false;
  if (!reader.OpenObject(ended)) return false;
  std::size_t count = 0;
  while (!ended) {
    std::string_view key;
    if (count == shape.size() || !reader.Member(key, values[count], ended, &shape[count].key)) {
      return false;
    }
    ++count;
  }
  if (count != shape.size() || !reader.AtEnd()) return false;
  push(ctx, udata);
  const duk_idx_t object = duk_get_top_index(ctx);
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i] == shape[i].value) continue;
    duk_push_lstring(ctx, shape[i].key.data(), shape[i].key.size());
    // Checked above: it is plain.
    if (!PushPlainJson(ctx, values[i])) duk_push_undefined(ctx);
    orv_duk_def_member(ctx, object);
  }
  return true;
}

}  // namespace orv::gatewaylib::jsvm
