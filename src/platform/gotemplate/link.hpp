#pragma once
// Links in template data: a data node that stands for another node held elsewhere, so that
// data built for one execution can name the same large value many times without copying it.
// Wherever a template reaches a link (a member, an element, a range, print, index, the HTML
// escapers) it sees the linked node.
//
//   data["Keys"]["k1"][0]["PolicyData"] = Link(policy);   // `policy` outlives the execution
//
// A link is a binary node only this process can make: one copied from elsewhere, or any
// other binary node, is no link and stays what it is.
#include <nlohmann/json.hpp>

namespace orv::platform::gotemplate {

// A node standing for `target`; `target` must stay where it is while any execution over data
// holding the link runs. A link to a link stands for what that one stands for.
nlohmann::json Link(const nlohmann::json& target);

namespace link_detail {
const nlohmann::json& Follow(const nlohmann::json& binary);
}  // namespace link_detail

// The node `node` stands for: the linked node of a link, else `node` itself.
inline const nlohmann::json& Resolve(const nlohmann::json& node) {
  return node.is_binary() ? link_detail::Follow(node) : node;
}

}  // namespace orv::platform::gotemplate
