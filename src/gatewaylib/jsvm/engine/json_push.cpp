#include "gatewaylib/jsvm/engine/json_push.hpp"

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

  // The key of a member of a top-level object (its bytes, nothing pushed) and the colon after.
  bool Key(std::string_view& key) {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    const std::size_t start = at_;
    if (!RawString()) return false;
    key = text_.substr(start, at_ - 1 - start);
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    SkipBlanks();
    return true;
  }

  // A member's value (pushed when there is a context), and its text.
  bool MemberValue(std::string_view& value) {
    const std::size_t start = at_;
    if (!Value(1)) return false;
    value = text_.substr(start, at_ - start);
    return true;
  }

  // True, past it, when the text goes on with the value text `value` as a whole value (a
  // separator follows it).
  bool SkipSame(std::string_view value) {
    if (text_.substr(at_, value.size()) != value) return false;
    std::size_t after = at_ + value.size();
    while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t' ||
                                     text_[after] == '\n' || text_[after] == '\r')) {
      ++after;
    }
    if (after >= text_.size() || (text_[after] != ',' && text_[after] != '}')) return false;
    at_ += value.size();
    return true;
  }

  // Whether the member value here is followed by the member `next_key` (null: by the
  // object's end), passing over the value by its brackets and quotes alone (decoding it checks
  // it); the place is left where it was.
  bool ValueThenKey(const std::string_view* next_key) {
    const std::size_t start = at_;
    bool ended = false;
    std::string_view key;
    const bool fits = PassValue() && Separator('}', ended) &&
                      (next_key == nullptr ? ended : !ended && Key(key) && key == *next_key);
    at_ = start;
    return fits;
  }

  // After a member of a top-level object: a comma, or the closing brace (`ended`).
  bool NextMember(bool& ended) { return Separator('}', ended); }

 private:
  void SkipBlanks() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++at_;
    }
  }

  // Past one value, by its brackets and quotes alone: it ends at a comma or a closing bracket
  // outside it (or at the text's end).
  bool PassValue() {
    int depth = 0;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        at_ = text_.find('"', at_ + 1);
        if (at_ == std::string_view::npos) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return true;
        --depth;
      } else if (c == ',' && depth == 0) {
        return true;
      }
    }
    return depth == 0;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // After the opening quote: the bytes up to the closing one (eaten), none below 0x20, no
  // escape.
  bool RawString() {
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      ++at_;
    }
    return false;
  }

  bool String() {
    const std::size_t start = at_;
    if (!RawString()) return false;
    if (ctx_ != nullptr) duk_push_lstring(ctx_, text_.data() + start, at_ - 1 - start);
    return true;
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
    if (!reader.Key(member.key) || !reader.MemberValue(member.value) ||
        !reader.NextMember(ended)) {
      return {};
    }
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
  if (shape.empty()) return false;
  // One pass over the text: a value that differs from the shape's is decoded onto the stack
  // after its key; the object is taken and changed only once the whole text has been read.
  const duk_idx_t top = duk_get_top(ctx);
  auto fail = [&] {
    duk_set_top(ctx, top);
    return false;
  };
  PlainReader reader(ctx, text);
  bool ended = false;
  if (!reader.OpenObject(ended)) return false;
  std::size_t count = 0;
  for (; !ended; ++count) {
    std::string_view key;
    if (count == shape.size() || !reader.Key(key) || key != shape[count].key) return fail();
    if (!reader.SkipSame(shape[count].value)) {
      // Before decoding it, a look at what follows: a text of other keys is mostly turned
      // away there, with nothing of it decoded.
      const std::string_view* next = count + 1 < shape.size() ? &shape[count + 1].key : nullptr;
      if (!reader.ValueThenKey(next)) return fail();
      duk_require_stack(ctx, 2 * kDeepest + 8);  // the pair, and room to decode
      duk_push_lstring(ctx, key.data(), key.size());
      std::string_view value;
      if (!reader.MemberValue(value)) return fail();
    }
    if (!reader.NextMember(ended)) return fail();
  }
  if (count != shape.size() || !reader.AtEnd()) return fail();
  // [... key value key value ...] -> [... object]: every key is one of the object's own, so
  // each definition puts a value in place, in whatever order.
  push(ctx, udata);
  duk_insert(ctx, top);
  while (duk_get_top(ctx) > top + 1) orv_duk_def_member(ctx, top);
  return true;
}

}  // namespace orv::gatewaylib::jsvm
