#pragma once
// Regular expressions of queries ($regex with options i, m, s), compiled once per filter.
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace re2 {
class RE2;
}

namespace orv::platform::docstore {

// A pattern that matches exactly `text`: every character with a meaning in a query's regular
// expression gets a backslash.
std::string QuoteMeta(std::string_view text);

class CompiledRegex {
 public:
  static Result<CompiledRegex> Compile(std::string_view pattern, std::string_view options);
  // Searches anywhere in the text, as queries do.
  bool Search(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }
  const std::string& options() const { return options_; }

 private:
  std::shared_ptr<const re2::RE2> re_;
  std::string pattern_;
  std::string options_;
};

}  // namespace orv::platform::docstore
