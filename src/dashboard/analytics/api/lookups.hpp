#pragma once
// What the analytics endpoints ask of other subsystems, installed at start by the subsystem
// that holds the records: the name of an API definition of an organisation, the APIs a user
// may see, and the developer id of a portal session cookie. Until a look-up is installed, API
// names are not found (the per-API answers leave such APIs out), a user whose APIs are
// limited sees none in the answers that need the list, and no portal session is read.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"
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

// The API ids of the definitions in the user's organisation that the user may act on.
using OwnedApiIds = std::function<Result<std::vector<std::string>>(const users::User& user)>;

struct Lookups {
  ApiNameLookup api_name;
  OwnedApiIds owned_api_ids;
  PortalDeveloperOfSession portal_developer;
};
void SetLookups(Lookups lookups);
Lookups CurrentLookups();

}  // namespace orv::dashboard::analytics::api
