#pragma once
// The three API definitions through which gateways serve an organisation's developer portal
// (its static assets, its API and the portal itself), made from the template files in
// "install/data" under home_dir.
#include <string>
#include <string_view>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::apis {

// The template files, in the order they are read and stored, with the sort_by each gets. The
// portal itself is proxied to the organisation's portal pages under the portal's root path.
struct PortalTemplate {
  const char* file;
  int sort_by;
  bool is_portal;
};
inline constexpr PortalTemplate kPortalTemplates[] = {{"portal_assets.json", 1000, false},
                                                      {"portal_api.json", 950, false},
                                                      {"portal.json", 900, true}};

// The definition in a JSON file; the read or decode error as it is.
Result<gatewaylib::apidef::APIDefinition> DecodeFile(const std::string& path);

// Stores the organisation's three portal definitions (is_site, sort_by from the table, new ids,
// proxied to this server's listen_port), in the table's order. A template that cannot be read
// or decoded ends it before anything is stored.
Status GeneratePortalAsAPIs(std::string_view domain, std::string_view org_id);

}  // namespace orv::dashboard::apis
