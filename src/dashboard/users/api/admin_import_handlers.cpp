// The admin API's imports (/admin/.../import): objects from another installation keep their
// ids, so that the references between them stay valid.
#include "dashboard/users/api/common.hpp"
#include "dashboard/users/api/handlers.hpp"
#include "dashboard/users/organisation.hpp"
#include "gatewaylib/log/logger.hpp"

namespace orv::dashboard::users::api {
namespace {

auto Log() { return gatewaylib::log::Get().WithField("prefix", "import"); }

}  // namespace

void ImportOrganisation(AdminContext& ctx) {
  OrganisationDocument org;
  if (auto st = record::FromJson(ctx.Request().body, org); !st) {
    Log().Error("Unmarshalling request body failed, malformed");
    Log().Error(st.error().message);
    return ctx.HandleError("Request body malformed", 403);
  }
  auto id = org.InsertWithID();
  if (!id) {
    Log().Error("Failed to save new Org object to DB");
    return ctx.HandleError("Failed to save new Org object to DB", 403);
  }
  const std::string json = record::ToJson(org);
  RecordAuditDiff(ctx, "null", json);
  Log().Debug(json);
  ctx.HandleExtendedOK("Org imported", record::Json(*id));
}

}  // namespace orv::dashboard::users::api
