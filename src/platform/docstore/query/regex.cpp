/*
 * Wraps RE2 for query patterns. Compile turns the option letters into RE2 settings and returns an
 * error for an unknown letter or a bad pattern; Search then runs the shared compiled expression.
 */
#include "platform/docstore/query/regex.hpp"

#include <re2/re2.h>

namespace orv::platform::docstore {

std::string QuoteMeta(std::string_view text) {
  constexpr std::string_view kSpecial = R"(\.+*?()|[]{}^$)";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<CompiledRegex> CompiledRegex::Compile(std::string_view pattern, std::string_view options) {
  RE2::Options opts;
  opts.set_log_errors(false);
  std::string prefix;
  for (char c : options) {
    switch (c) {
      case 'i':
        opts.set_case_sensitive(false);
        break;
      case 'm':
        // This flag travels inside the pattern, the other two as RE2 options, so "im" with ^a
        // compiles (?m)^a without case sensitivity.
        prefix += "(?m)";
        break;
      case 's':
        opts.set_dot_nl(true);
        break;
      default:
        return Fail(std::string("invalid flag in regex options: ") + c,
                    ErrorKind::kInvalidArgument);
    }
  }
  auto re = std::make_shared<RE2>(prefix + std::string(pattern), opts);
  if (!re->ok())
    return Fail("Regular expression is invalid: " + re->error(), ErrorKind::kInvalidArgument);
  CompiledRegex out;
  out.re_ = std::move(re);
  // Stored as the caller gave it, without the prefix.
  out.pattern_ = std::string(pattern);
  out.options_ = std::string(options);
  return out;
}

bool CompiledRegex::Search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace orv::platform::docstore
