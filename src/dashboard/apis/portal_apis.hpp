#pragma once
// The three API definitions through which gateways serve an organisation's developer portal
// (its static assets, its API and the portal itself), made from the template files in
// "install/data" under home_dir.
#include <string>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::apis {

// The template files, in the order they are read and stored, with the sort_by each gets.
struct PortalTemplate {
  const char* file;
  int sort_by;
};
inline constexpr PortalTemplate kPortalTemplates[] = {
    {"portal_assets.json", 1000}, {"portal_api.json", 950}, {"portal.json", 900}};

// The definition in a JSON file; the read or decode error as it is.
Result<gatewaylib::apidef::APIDefinition> DecodeFile(const std::string& path);

}  // namespace orv::dashboard::apis
