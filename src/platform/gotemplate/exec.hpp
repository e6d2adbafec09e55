#pragma once
// Runs a parsed template (internal to the engine).
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/errors/error.hpp"
#include "platform/gotemplate/parse.hpp"
#include "platform/gotemplate/template_set.hpp"
#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate {

// Finds a template of the set by name; null when there is none.
using TreeLookup = std::function<const Tree*(std::string_view)>;
// Data nodes that hold trusted text.
using TrustIndex = std::unordered_map<const Json*, Trust>;

Result<std::string> ExecuteTree(const Tree& tree, const Json& data, Mode mode,
                                const TreeLookup& lookup, const TrustIndex& trusted,
                                ExecuteLimits limits = {});

}  // namespace orv::platform::gotemplate
