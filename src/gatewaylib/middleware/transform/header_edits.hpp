#pragma once
// Header removals and settings of the header transforms, on a request's or an answer's
// headers: names in their canonical form, values with their variables replaced (variables.hpp,
// not escaped; read from the request only when a value is set) and never carrying a line break
// or NUL. With `logged`, each name is logged at debug level ("Removing: ", "Adding: ").
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/middleware/variables.hpp"

namespace orv::gatewaylib::middleware::transform {

class HeaderEdits {
 public:
  HeaderEdits(const Exchange& x, platform::http::Headers& headers) : x_(x), headers_(headers) {}

  void Delete(const std::vector<std::string>& names, bool logged);
  void Set(const std::map<std::string, std::string>& values, bool logged);

 private:
  const Exchange& x_;
  platform::http::Headers& headers_;
  std::optional<VariableSources> sources_;
};

}  // namespace orv::gatewaylib::middleware::transform
