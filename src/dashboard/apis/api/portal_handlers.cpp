#include "dashboard/apis/api/portal_handlers.hpp"

#include "dashboard/apis/portal_apis.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {

void GeneratePortalasAPIsForOrg(AdminContext& ctx) {
  // The organisation is taken as given: nothing checks that it exists.
  const std::string org_id(ctx.Param("organisationId"));
  if (auto st = GeneratePortalAsAPIs(ctx.Request().FormValue("domain"), org_id); !st) {
    orv::log::Get()
        .WithField("prefix", "organisations")
        .WithError(st.error().message)
        .Error("Could not generate APIs");
    return ctx.HandleError("Could not generate APIs", 404);
  }
  ctx.HandleOK("Org updated");
}

}  // namespace orv::dashboard::apis::api
