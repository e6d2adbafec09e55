#pragma once
// A key's GraphQL rights to an API: the fields of its restricted types that the request's
// operation may not select. A request that selects one is answered with the GraphQL error
// document, one error per field, and 403.
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/user/session_state.hpp"

namespace orv::gatewaylib::middleware::access {

Outcome CheckGraphQLRights(Exchange& x, const record::NullableList<user::GraphQLType>& restricted);

}  // namespace orv::gatewaylib::middleware::access
