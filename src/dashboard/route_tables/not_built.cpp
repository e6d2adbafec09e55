// The one list of the names whose subsystem is not built yet.
#include "dashboard/route_tables/not_built.hpp"
#include "dashboard/route_tables/route_tables.hpp"

namespace orv::dashboard::route_tables {
namespace {

// Names are listed, not routes: kPortalPageHandler stands here once, although portal.cpp has two
// rows for a handler of that name under different mounts. The entries up to kPortalProfileHandler
// are handlers; from kPortalOrgIdGetter on they are names that portal.cpp puts in its middleware
// chains or route_tables.cpp puts among the guards. Those files take constants of the same names
// from portal::api, so a change to this list does not touch their rows, chains or guards.
constexpr std::string_view kNotBuiltYet[] = {not_built::kPortalSignUpHandler,
                                             not_built::kPortalLoginGetHandler,
                                             not_built::kPortalLoginPostHandler,
                                             not_built::kPortalPasswordReset,
                                             not_built::kPortalKeyRequestHandler,
                                             not_built::kPortalKeyRequestHandlerV2,
                                             not_built::kPortalKeyHandler,
                                             not_built::kPortalCustomCSSHandler,
                                             not_built::kPortalLogoutHandler,
                                             not_built::kPortalSSOLoginHandler,
                                             not_built::kPortalPageHandler,
                                             not_built::kPortalHomePageHandler,
                                             not_built::kPortalCatalogueHandler,
                                             not_built::kRawDocsRenderer,
                                             not_built::kPortalDocumentationHandler,
                                             not_built::kPortalOAuthHandler,
                                             not_built::kPortalOAuthCatalogue,
                                             not_built::kDeleteOAuthClient,
                                             not_built::kCreatePortalOAuthClient,
                                             not_built::kPortalOAuthRevokeToken,
                                             not_built::kPortalOAuthRevokeAllTokens,
                                             not_built::kPortalDeveloperHomePageHandler,
                                             not_built::kPortalProfileHandler,
                                             not_built::kPortalOrgIdGetter,
                                             not_built::kPortalMenuGetter,
                                             not_built::kUserDataSetter,
                                             not_built::kPortalConfigSetter,
                                             not_built::kPortalAuthorisationChecker,
                                             not_built::kPortalInactiveUserChecker,
                                             not_built::kPortalNoAuthorisationChecker,
                                             not_built::kPortalCatalogueLoginOnlyMiddleware};

}  // namespace

// The span takes its length from the array, so adding or removing an entry needs no count to be
// kept in step. It stays valid for the whole run, because the array has static storage.
std::span<const std::string_view> NotBuiltYet() { return kNotBuiltYet; }

}  // namespace orv::dashboard::route_tables
