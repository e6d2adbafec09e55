#pragma once
// Steps shared by the OAuth-client, certificate and organisation-key handlers.
#include <optional>
#include <string>
#include <string_view>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/context.hpp"

namespace orv::dashboard::keys::api {

using web::AdminContext;
using web::APIContext;

// The answer to a caller who does not own the OAuth client asked for.
inline constexpr std::string_view kNoAccess = "You don't have access to this";

// The signed-in user of the request; an empty user when there is none.
const users::User& Caller(const web::Context& ctx);

// Writes a JSON text as the whole answer, status 200.
void WriteJson(web::Context& ctx, const std::string& json);

// The stored API that `api_id` (the object id in hex or the public api id) names within the
// caller's organisation; answers 400 and gives nullopt when there is none.
std::optional<apis::ApiDefinition> ResolveApi(APIContext& ctx, std::string_view api_id);

}  // namespace orv::dashboard::keys::api
