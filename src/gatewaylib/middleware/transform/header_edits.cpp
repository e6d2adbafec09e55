/*
 * Edits the given headers in place, reading the request's variable sources at most once per
 * object, at the first Set that has values.
 */
#include "gatewaylib/middleware/transform/header_edits.hpp"

#include <algorithm>

#include "gatewaylib/request/canonical.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {

void HeaderEdits::Delete(const std::vector<std::string>& names, bool logged) {
  for (const auto& name : names) {
    if (logged) log::Get().Debug("Removing: " + name);
    headers_.Del(request::CanonicalHeaderKey(name));
  }
}

void HeaderEdits::Set(const std::map<std::string, std::string>& values, bool logged) {
  if (values.empty()) return;
  if (!sources_) sources_ = RequestVariables(x_);
  for (const auto& [name, value] : values) {
    if (logged) log::Get().Debug("Adding: " + name);
    std::string text = ReplaceOrvVariables(value, *sources_, false);
    // This runs after the replacement, so a line break that came in through a variable's value
    // goes too.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    headers_.Set(request::CanonicalHeaderKey(name), text);
  }
}

}  // namespace orv::gatewaylib::middleware::transform
