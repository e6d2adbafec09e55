#include "dashboard/blueprint/file_directives.hpp"

#include <cctype>

namespace orv::dashboard::blueprint {
namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kIncludeWord = "include";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

bool StartsWithWordAnyCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> FindFileDirective(std::string_view blueprint) {
  for (std::size_t open = blueprint.find(kCommentOpen); open != std::string_view::npos;
       open = blueprint.find(kCommentOpen, open + 1)) {
    std::size_t at = SkipBlanks(blueprint, open + kCommentOpen.size());
    if (!StartsWithWordAnyCase(blueprint, at, kIncludeWord)) continue;
    at = SkipBlanks(blueprint, at + kIncludeWord.size());
    if (at >= blueprint.size() || blueprint[at] != '(') continue;
    std::size_t end = blueprint.find(kCommentClose, at);
    const std::size_t line_end = blueprint.find('\n', at);
    if (end == std::string_view::npos || (line_end != std::string_view::npos && line_end < end)) {
      end = line_end == std::string_view::npos ? blueprint.size() : line_end;
    } else {
      end += kCommentClose.size();
    }
    return blueprint.substr(open, end - open);
  }
  return std::nullopt;
}

}  // namespace orv::dashboard::blueprint
