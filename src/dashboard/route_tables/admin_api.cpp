// The admin API's routes, below "/admin".
#include "dashboard/route_tables/routers.hpp"

#include "dashboard/apis/api/route_names.hpp"
#include "dashboard/keys/api/route_names.hpp"
#include "dashboard/sso/api/route_names.hpp"
#include "dashboard/users/api/route_names.hpp"

namespace orv::dashboard::route_tables {
namespace {

using web::AdminRoute;

// Each row gives the method, the path, the route's name constant and a readable title. A segment
// starting with a colon is a parameter: GET "/org/keys/:keyId" serves one key, GET "/org/keys" the
// list. Method and path together must stay unique, as several paths appear once per method. POST
// "/organisations/import" does not compete with "/organisations/:organisationId", since that path
// has no POST row; adding one would make the two overlap. The list and create paths for
// organisations end in a slash, those for keys do not.
constexpr AdminRoute kAdminRoutes[] = {
    {"POST", "/policies/import", users::api::kImportPolicies, "Admin - Import policies"},
    {"POST", "/apis/import", users::api::kImportAPIS, "Admin - Import APIs"},
    {"POST", "/organisations/import", users::api::kImportOrganisation,
     "Admin - Import Organization"},
    {"POST", "/organisations/:organisationId/generate-portals",
     apis::api::kGeneratePortalasAPIsForOrg, "Admin - Generate Portals"},
    {"GET", "/organisations/:organisationId", users::api::kGetOrganisationDetail,
     "Admin - Get Organization"},
    {"PUT", "/organisations/:organisationId", users::api::kUpdateOrganisation,
     "Admin - Update Organization"},
    {"DELETE", "/organisations/:organisationId", users::api::kDeleteOrganisation,
     "Admin - Delete Organization"},
    {"GET", "/organisations/", users::api::kGetOrganisations, "Admin - List Organizations"},
    {"POST", "/organisations/", users::api::kCreateOrganisation, "Admin - Create organization"},
    {"GET", "/users/:userId", users::api::kAdminGetUserDetail, "Admin - Get User"},
    {"PUT", "/users/:userId", users::api::kAdminUpdateUser, "Admin - Update User"},
    {"PUT", "/users/:userId/actions/allow_reset_passwords", users::api::kAdminAllowResetPw,
     "Admin - Allow Reset Passwords"},
    {"PUT", "/users/:userId/actions/disallow_reset_passwords", users::api::kAdminDisallowResetPw,
     "Admin - Disallow Reset Passwords"},
    {"POST", "/users/", users::api::kCreateUser, "Admin - Create User"},
    {"GET", "/system/reload", apis::api::kReloadURLs, "Admin - Reload"},
    {"POST", "/sso", sso::api::kCreateSSONonce, "Admin  - Create SSO Nonce"},
    {"POST", "/org/keys", keys::api::kCreateOrgKey, "Admin - Create Org key"},
    {"GET", "/org/keys/:keyId", keys::api::kGetOrgKey, "Admin - Get Org Key"},
    {"DELETE", "/org/keys/:keyId", keys::api::kDeleteOrgKey, "Admin - Delete Org Key"},
    {"PUT", "/org/keys/:keyId", keys::api::kUpdateOrgKey, "Admin - Update Org key"},
    {"GET", "/org/keys", keys::api::kGetAllOrgKeys, "Admin - Get All Organisation keys"},
};

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it. Its length follows from the array, so a new row needs no change here.
std::span<const web::AdminRoute> AdminApiRoutes() { return kAdminRoutes; }

}  // namespace orv::dashboard::route_tables
