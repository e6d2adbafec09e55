#pragma once
// What the analytics endpoints ask of other subsystems, installed at start by the subsystem
// that holds the records: the name of an API definition of an organisation and the APIs a user
// may see. Until a look-up is installed, API names are not found (the per-API answers leave
// such APIs out) and a user whose APIs are limited sees none in the answers that need the list.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::analytics::api {

// The name of the API definition with this API id in the organisation (any organisation for
// an empty id); nullopt when there is none.
using ApiNameLookup =
    std::function<std::optional<std::string>(std::string_view org_id, std::string_view api_id)>;

// The API ids of the definitions in the user's organisation that the user may act on.
using OwnedApiIds = std::function<Result<std::vector<std::string>>(const users::User& user)>;

struct Lookups {
  ApiNameLookup api_name;
  OwnedApiIds owned_api_ids;
};
void SetLookups(Lookups lookups);
Lookups CurrentLookups();

}  // namespace orv::dashboard::analytics::api
