#pragma once
// Reading only what a selection needs from a data source's JSON answer. A projection names,
// level by level, the members an operation can reach; the reader checks the whole text as JSON
// but builds values only for those members and steps over the rest without building anything,
// so a field that selects two members of a hundred large objects builds two hundred small
// values, not the hundred objects.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphql/json.hpp"

namespace orv::platform::graphql {

struct Projection {
  // Keep the value as it is, whatever it holds.
  bool whole = false;
  // Otherwise, of an object only these members (each with its own projection), and of a list
  // each item so. "__typename" is always kept.
  std::map<std::string, Projection, std::less<>> members;

  // Widens this projection to also keep what `other` keeps.
  void Merge(const Projection& other);
};

// The JSON text read under `projection` (nullptr keeps everything); nullopt when the text is
// not one JSON value, or nests deeper than the reader follows.
std::optional<Json> ParseProjected(std::string_view text, const Projection* projection);

}  // namespace orv::platform::graphql
