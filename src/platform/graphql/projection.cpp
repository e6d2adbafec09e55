/*
 * Reads JSON text in one forward pass, building only the values a projection keeps. Value walks
 * objects and lists along the projection; members outside it go to SkipValue, which checks their
 * syntax and builds nothing, and parts kept whole are first skipped and then parsed by the JSON
 * library from the same stretch of text. All of them share one position in the text. A failure
 * anywhere ends the whole read, so the position is not restored after one.
 */
#include "platform/graphql/projection.hpp"

#include <cstring>

#include "lib/record/json_text.hpp"

namespace orv::platform::graphql {
namespace {

// Deeper than any answer of the server's own routes; the reader recurses once per level.
constexpr int kMaxProjectedDepth = 512;

bool IsJsonHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsJsonDigit(char c) { return c >= '0' && c <= '9'; }

class ProjectedReader {
 public:
  explicit ProjectedReader(std::string_view text) : t_(text) {}

  // Only blanks may follow the value: "404 page not found" reads 404 as a number and is then
  // refused for the text left over.
  std::optional<Json> Document(const Projection* projection) {
    auto value = Value(projection);
    Blanks();
    if (!value || at_ != t_.size()) return std::nullopt;
    return value;
  }

 private:
  bool More() const { return at_ < t_.size(); }
  // Gives a zero byte at the end of the text, which matches no JSON token, so callers can test the
  // next character without a bounds check.
  char Peek() const { return More() ? t_[at_] : '\0'; }

  void Blanks() {
    while (More() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }

  bool Expect(char c) {
    Blanks();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }

  // A string token from its opening quote; `escaped` tells whether it holds an escape.
  bool SkipString(bool& escaped) {
    escaped = false;
    if (Peek() != '"') return false;
    ++at_;
    while (More()) {
      const char c = t_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control characters must be escaped in JSON strings. The cast matters where char is
      // signed: bytes of UTF-8 text above 0x7f would otherwise be negative and be refused as well.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      escaped = true;
      if (at_ + 1 >= t_.size()) return false;
      // This may be a zero byte from the text itself. strchr also finds the zero that ends its
      // list, hence the separate test against it below.
      const char e = t_[at_ + 1];
      if (e == 'u') {
        // The backslash, the u and four hex digits take six characters, all of which must lie
        // within the text.
        if (at_ + 6 > t_.size()) return false;
        for (std::size_t k = 2; k < 6; ++k) {
          if (!IsJsonHex(t_[at_ + k])) return false;
        }
        at_ += 6;
      } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
        at_ += 2;
      } else {
        return false;
      }
    }
    return false;
  }

  bool SkipDigits() {
    const std::size_t from = at_;
    while (More() && IsJsonDigit(t_[at_])) ++at_;
    return at_ > from;
  }

  bool SkipNumber() {
    if (Peek() == '-') ++at_;
    // A leading zero stands alone. Of 01 only the 0 is taken, and the caller then fails on the 1,
    // where it expects a comma, a closing bracket or the end.
    if (Peek() == '0') {
      ++at_;
    } else if (!SkipDigits()) {
      return false;
    }
    if (Peek() == '.') {
      ++at_;
      if (!SkipDigits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!SkipDigits()) return false;
    }
    return true;
  }

  bool SkipWord(std::string_view word) {
    if (t_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Steps over one value, checking it as JSON and building nothing.
  bool SkipValue(int depth) {
    Blanks();
    bool escaped = false;
    switch (Peek()) {
      case '"':
        return SkipString(escaped);
      case 't':
        return SkipWord("true");
      case 'f':
        return SkipWord("false");
      case 'n':
        return SkipWord("null");
      case '{': {
        // The outermost value has depth 0, so containers may nest 512 levels; the one that would
        // open at depth 512 is refused before the recursion goes further.
        if (depth >= kMaxProjectedDepth) return false;
        ++at_;
        Blanks();
        if (Peek() == '}') {
          ++at_;
          return true;
        }
        while (true) {
          Blanks();
          if (!SkipString(escaped) || !Expect(':') || !SkipValue(depth + 1)) return false;
          Blanks();
          if (Peek() == ',') {
            ++at_;
            continue;
          }
          return Expect('}');
        }
      }
      case '[': {
        if (depth >= kMaxProjectedDepth) return false;
        ++at_;
        Blanks();
        // The empty list is handled apart, so that after a comma a value is required: in [1,2,]
        // the next SkipValue meets the closing bracket and fails.
        if (Peek() == ']') {
          ++at_;
          return true;
        }
        while (true) {
          if (!SkipValue(depth + 1)) return false;
          Blanks();
          if (Peek() == ',') {
            ++at_;
            continue;
          }
          return Expect(']');
        }
      }
      default:
        // Whatever starts no other value lands here, the end of the text included, and fails for
        // want of a digit.
        return SkipNumber();
    }
  }

  // One value read whole by the JSON library, from the text the skipper checked.
  std::optional<Json> Whole(int depth) {
    Blanks();
    const std::size_t from = at_;
    if (!SkipValue(depth)) return std::nullopt;
    // The skipper has held it to kMaxProjectedDepth, deeper than the bound on text from
    // outside: the server's own answers may wrap a value that came in at that bound.
    try {
      return record::ParseJsonOrThrow<Json>(t_.substr(from, at_ - from));
    } catch (const Json::parse_error&) {
      return std::nullopt;
    }
  }

  std::optional<Json> Value(const Projection* projection, int depth = 0) {
    Blanks();
    const char c = Peek();
    // A scalar is read whole even where the projection names members, so a null or a string in
    // place of an expected object comes through as it is.
    if (projection == nullptr || projection->whole || (c != '{' && c != '[')) return Whole(depth);
    if (depth >= kMaxProjectedDepth) return std::nullopt;
    ++at_;
    if (c == '[') {
      Json list = Json::array();
      Blanks();
      if (Peek() == ']') {
        ++at_;
        return list;
      }
      while (true) {
        // Items get the list's own projection, so lists, nested ones too, use up no level of it,
        // though each counts towards the depth.
        auto item = Value(projection, depth + 1);
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
        Blanks();
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        if (!Expect(']')) return std::nullopt;
        return list;
      }
    }
    Json object = Json::object();
    Blanks();
    if (Peek() == '}') {
      ++at_;
      return object;
    }
    while (true) {
      Blanks();
      const std::size_t from = at_;
      bool escaped = false;
      if (!SkipString(escaped) || !Expect(':')) return std::nullopt;
      std::string_view token = t_.substr(from, at_ - from);
      // Expect has moved past the colon and any blanks before it, so the token may read "id" : at
      // this point. Cutting after the last quote leaves just the string.
      token = token.substr(0, token.rfind('"') + 1);
      std::string name;
      if (escaped) {
        Json decoded = record::ParseJsonOrDiscarded<Json>(token);
        if (!decoded.is_string()) return std::nullopt;
        name = decoded.get<std::string>();
      } else {
        name.assign(token.substr(1, token.size() - 2));
      }
      // Stays null for __typename, which makes Value read that member whole.
      const Projection* member = nullptr;
      bool keep = name == "__typename";
      if (!keep) {
        auto it = projection->members.find(name);
        keep = it != projection->members.end();
        if (keep) member = &it->second;
      }
      if (keep) {
        auto value = Value(member, depth + 1);
        if (!value) return std::nullopt;
        object[name] = std::move(*value);  // the last of equal names wins, as in a full read
      } else if (!SkipValue(depth + 1)) {
        return std::nullopt;
      }
      Blanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (!Expect('}')) return std::nullopt;
      return object;
    }
  }

  // A view of the caller's text, which must outlive the reader.
  std::string_view t_;
  std::size_t at_ = 0;
};

}  // namespace

// Whole already covers everything, so it absorbs either side, and the member list, no longer
// consulted, is dropped.
void Projection::Merge(const Projection& other) {
  if (whole) return;
  if (other.whole) {
    whole = true;
    members.clear();
    return;
  }
  // A name not yet present starts as an empty projection and takes over the other's content.
  // Merging {x:{z}, w} into {x:{y}} gives {x:{y,z}, w}.
  for (const auto& [name, projection] : other.members) members[name].Merge(projection);
}

std::optional<Json> ParseProjected(std::string_view text, const Projection* projection) {
  return ProjectedReader(text).Document(projection);
}

}  // namespace orv::platform::graphql
