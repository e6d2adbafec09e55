#pragma once
// What the analytics endpoints ask of other subsystems, installed at start by the subsystem
// that holds the records: the name of an API definition of an organisation, and the
// developer id of a portal session cookie. Until a look-up is installed, API names are not
// found (the per-API answers leave such APIs out) and no portal session is read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace orv::dashboard::analytics::api {

// The name of the API definition with this API id in the organisation (any organisation for
// an empty id); nullopt when there is none.
using ApiNameLookup =
    std::function<std::optional<std::string>(std::string_view org_id, std::string_view api_id)>;

// The "developer_id" value of the portal session stored under the cookie `cookie_name`;
// nullopt when the cookie cannot be read or holds no developer.
using PortalDeveloperOfSession = std::function<std::optional<std::string>(
    const platform::http::Request& request, std::string_view cookie_name)>;

struct Lookups {
  ApiNameLookup api_name;
  PortalDeveloperOfSession portal_developer;
};
void SetLookups(Lookups lookups);
Lookups CurrentLookups();

}  // namespace orv::dashboard::analytics::api
