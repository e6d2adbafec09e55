/*
 * Turns reference text into a URL plus a set of flags and pointer tokens, and walks such tokens
 * through a document. Parse and Inherits both end in FromUrl, so flags, tokens and text are
 * derived from the URL in one place and agree with each other. Tokens stay "~" encoded until
 * ResolvePointer meets an object, where the decoded text is the member name.
 */
#include "jsonschema/reference.hpp"

#include <fmt/format.h>

#include <charconv>

namespace orv::jsonschema {

JsonReference JsonReference::FromUrl(Url url) {
  JsonReference r;
  r.url_ = std::move(url);
  const Url& u = r.url_;
  r.has_full_url_ = !u.scheme.empty() && !u.host.empty();
  r.has_url_path_only_ = !r.has_full_url_ && !u.path.empty();
  r.has_fragment_only_ =
      !r.has_full_url_ && u.path.empty() && u.raw_query.empty() && !u.fragment.empty();
  r.has_file_scheme_ = u.scheme == "file";
  r.has_full_file_path_ = !u.path.empty() && u.path[0] == '/';
  // A fragment that does not start with "/" yields no tokens, so ResolvePointer would return the
  // root for it.
  if (!u.fragment.empty() && u.fragment[0] == '/') {
    std::string_view rest = std::string_view(u.fragment).substr(1);
    // Empty tokens are kept, since an empty string is a valid member name: "/a//b" gives "a", ""
    // and "b", and "/" gives one empty token.
    while (true) {
      auto slash = rest.find('/');
      r.pointer_.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
  }
  r.text_ = u.String();
  return r;
}

Result<JsonReference> JsonReference::Parse(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url) return std::unexpected(url.error());
  return FromUrl(std::move(*url));
}

bool JsonReference::IsCanonical() const {
  return (has_file_scheme_ && has_full_file_path_) || (!has_file_scheme_ && has_full_url_);
}

std::string JsonReference::StringWithoutFragment() const {
  Url u = url_;
  u.fragment.clear();
  u.raw_fragment.clear();
  return u.String();
}

// The base loses its fragment first, so the result's pointer cannot come from this reference.
Result<JsonReference> JsonReference::Inherits(const JsonReference& child) const {
  Url base = url_;
  base.fragment.clear();
  base.raw_fragment.clear();
  return FromUrl(ResolveUrl(base, child.url_));
}

namespace {

std::string DecodeToken(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  // "~1" first, then "~0", so that "~01" reads as "~1".
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  std::string final_text;
  final_text.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '~' && i + 1 < out.size() && out[i + 1] == '0') {
      final_text.push_back('~');
      ++i;
    } else {
      final_text.push_back(out[i]);
    }
  }
  return final_text;
}

// A decimal index with an optional sign, as a general integer reader takes it.
bool ParseIndex(std::string_view token, long long& index) {
  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  long long v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The end check refuses trailing text such as "1x", and the error code refuses a number too
  // large for long long.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
  index = negative ? -v : v;
  return true;
}

}  // namespace

// With no tokens the result is the document itself. The pointer is valid only as long as
// `document` lives unchanged.
Result<const Value*> ResolvePointer(const Value& document, const std::vector<std::string>& tokens) {
  const Value* node = &document;
  for (const auto& token : tokens) {
    if (node->IsObject()) {
      std::string name = DecodeToken(token);
      const Value* next = node->Find(name);
      if (!next) return Fail(fmt::format("Object has no key '{}'", name));
      node = next;
    } else if (node->IsArray()) {
      long long index = 0;
      if (!ParseIndex(token, index)) return Fail(fmt::format("Invalid array index '{}'", token));
      auto size = static_cast<long long>(node->Items().size());
      // A negative index parses, so it has to be refused here, before the cast to an unsigned type
      // would make it huge.
      if (index < 0 || index >= size) {
        return Fail(fmt::format("Out of bound array[0,{}] index '{}'", size, index));
      }
      node = &node->Items()[static_cast<std::size_t>(index)];
    } else {
      return Fail(fmt::format("Invalid token reference '{}'", token));
    }
  }
  return node;
}

}  // namespace orv::jsonschema
