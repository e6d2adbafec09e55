#pragma once
// The identity broker's calls to the server's user and administrative APIs, served as nested
// requests through the server's own routes on the calling thread (the whole chain: guards,
// rights, audit), their answers recorded instead of sent.
#include <memory>
#include <string_view>

#include "dashboard/web/routes.hpp"
#include "identitybroker/orv-api/orv_api.hpp"

namespace orv::dashboard::sso::api {

inline constexpr std::string_view kDashboardNot200 = "response code from dashboard was not 200";

// Serves `method` `path` (a bare path, no host) with `credential` in the header `header_name`
// through `routes` (null: the latest build). Statuses below 202 come back as 200 without an
// error; any other status comes back as it is, with kDashboardNot200.
identitybroker::orvapi::DispatchResult DispatchInternalRequest(
    std::string_view path, std::string_view method, std::string_view credential,
    std::string_view header_name, const identitybroker::orvapi::Body& body,
    std::shared_ptr<const web::Routes> routes = nullptr);

// The two hooks of the broker's client: the user API with the user's credential in
// "Authorization", and the administrative API with admin_secret (read at each call) in
// "admin-auth".
identitybroker::orvapi::DispatchResult CustomDispatcherDashboard(
    const identitybroker::orvapi::Endpoint& path, std::string_view method,
    std::string_view credential, const identitybroker::orvapi::Body& body);
identitybroker::orvapi::DispatchResult CustomSuperDispatcherDashboard(
    const identitybroker::orvapi::Endpoint& path, std::string_view method,
    const identitybroker::orvapi::Body& body);

// The client with both hooks bound to `routes`: the nested calls of one sign-in go through
// the build that served it. The build is held weakly (a sign-in holds its build while it
// runs); calls after the build is gone go through the latest one.
identitybroker::orvapi::OrvAPI PinnedTo(identitybroker::orvapi::OrvAPI client,
                                        std::shared_ptr<const web::Routes> routes);

}  // namespace orv::dashboard::sso::api
