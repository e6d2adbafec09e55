#pragma once
// A small JSON object whose members are all plain strings, read straight from the text: no
// document is built and nothing is allocated. For hot paths that decode such an object made
// by this system itself (the single sign-on hand-over record, the management API's envelope):
// anything else is left to the full decoder, so what this reads is what that would read.
//
//   if (auto members = ReadPlainStringMembers(body)) {
//     for (const auto& [name, value] : *members) ...   // views into `body`
//   } else {
//     ... the full decoder ...
//   }
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace orv::record {

struct PlainStringMembers {
  static constexpr std::size_t kMax = 8;
  std::array<std::pair<std::string_view, std::string_view>, kMax> items;
  std::size_t count = 0;

  const std::pair<std::string_view, std::string_view>* begin() const { return items.data(); }
  const std::pair<std::string_view, std::string_view>* end() const { return items.data() + count; }
  // The value of the member `name` (exact); nullopt when there is none.
  std::optional<std::string_view> Find(std::string_view name) const;
};

// The members of `text` in order, when it is one JSON object (whitespace allowed around its
// tokens) of at most kMax members, each name and value a string of printable ASCII without a
// backslash, no name twice. nullopt for any other text, valid JSON or not.
std::optional<PlainStringMembers> ReadPlainStringMembers(std::string_view text);

}  // namespace orv::record
