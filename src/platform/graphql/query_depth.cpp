/*
 * Measures how deeply an operation's fields nest by walking its selections recursively. QueryDepth
 * picks the operation and starts a DepthWalk, whose Of and Spread call each other: Of takes the
 * deepest of a selection set, Spread finds a fragment and measures its selections. The walk
 * remembers finished fragments and those still open, which bounds the work and stops cycles. The
 * first error ends the walk and is returned.
 */
#include "platform/graphql/query_depth.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace orv::platform::graphql {
namespace {

class DepthWalk {
 public:
  explicit DepthWalk(const Document& document) : document_(document) {}

  // An empty set is 0, and only a field adds a level. In { user { ...F } } with F holding {
  // friends { name } }, name gives 1 and friends 2, so F is 2, the spread passes on 2, and user
  // makes it 3.
  Result<int> Of(const SelectionSet& set) {
    int deepest = 0;
    for (const auto& selection : set.selections) {
      Result<int> depth = 0;
      switch (selection.kind) {
        case Selection::Kind::kField:
          depth = selection.selection_set ? Of(*selection.selection_set) : Result<int>(0);
          // An error is left as it is, to be returned after the switch.
          if (depth) ++*depth;
          break;
        case Selection::Kind::kInlineFragment:
          depth = selection.selection_set ? Of(*selection.selection_set) : Result<int>(0);
          break;
        case Selection::Kind::kFragmentSpread:
          depth = Spread(selection.name);
          break;
      }
      if (!depth) return depth;
      deepest = std::max(deepest, *depth);
    }
    return deepest;
  }

 private:
  Result<int> Spread(const std::string& name) {
    auto fragment = std::find_if(document_.fragments.begin(), document_.fragments.end(),
                                 [&](const FragmentDefinition& f) { return f.name == name; });
    if (fragment == document_.fragments.end()) {
      return Fail("unknown fragment \"" + name + "\"", ErrorKind::kInvalidArgument);
    }
    // Each fragment is measured once: fragments that spread others many times over would
    // otherwise cost work exponential in their number.
    if (auto known = measured_.find(name); known != measured_.end()) return known->second;
    // The set holds the fragments open on the current path, so a failed insert means this one was
    // reached from within itself, directly or through others.
    if (!spreading_.insert(name).second) {
      return Fail("fragment \"" + name + "\" spreads itself", ErrorKind::kInvalidArgument);
    }
    auto depth = Of(fragment->selection_set);
    // Closed again once measured: spreading the same fragment twice side by side is no cycle.
    spreading_.erase(name);
    if (depth) measured_.emplace(name, *depth);
    return depth;
  }

  const Document& document_;
  std::set<std::string> spreading_;
  std::map<std::string, int> measured_;
};

}  // namespace

Result<int> QueryDepth(const Document& document, std::string_view operation_name) {
  const OperationDefinition* operation = nullptr;
  if (operation_name.empty()) {
    // A document without operations is refused here too, with a count of 0 in the message.
    if (document.operations.size() != 1) {
      return Fail("an operation name is needed to choose among " +
                      std::to_string(document.operations.size()) + " operations",
                  ErrorKind::kInvalidArgument);
    }
    operation = &document.operations.front();
  } else {
    for (const auto& candidate : document.operations) {
      if (candidate.name == operation_name) operation = &candidate;
    }
    if (operation == nullptr) {
      return Fail("unknown operation \"" + std::string(operation_name) + "\"",
                  ErrorKind::kInvalidArgument);
    }
  }
  // Each call starts a fresh walk, so no measurements carry over from one document to another.
  return DepthWalk(document).Of(operation->selection_set);
}

}  // namespace orv::platform::graphql
