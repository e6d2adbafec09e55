// A developer's keys and OAuth clients on the admin API: a key's policies, its revocation, its
// quota reset, and the revocation of every token of one of the developer's clients.
#include <string>
#include <vector>

#include "dashboard/access/state_change_by_get.hpp"
#include "dashboard/portal/api/admin_generic.hpp"
#include "dashboard/portal/api/admin_handlers.hpp"
#include "dashboard/portalkeys/developer_keys.hpp"

namespace orv::dashboard::portal::api {
namespace {

struct PolicyChangeBody {
  std::vector<std::string> ApplyPolicies;
};
ORV_RECORD(PolicyChangeBody, (ApplyPolicies, "apply_policies"));

// Answers the operation's failure; gives whether it succeeded.
template <class T>
bool AnsweredKeyFailure(APIContext& ctx, const portalkeys::AdminResult<T>& result) {
  if (result) return false;
  ctx.HandleError(result.error().message, result.error().status);
  return true;
}

// The developer id of the route: the modern routes name it "developerId", the legacy ones too.
std::string_view DeveloperIdParam(const APIContext& ctx) { return ctx.Param("developerId"); }

std::string_view KeyIdParam(const APIContext& ctx) {
  const std::string_view lower = ctx.Param("keyId");
  return lower.empty() ? ctx.Param("keyID") : lower;
}

}  // namespace

void ChangePortalDeveloperKeyPolicy(APIContext& ctx) {
  std::vector<std::string> policies;
  if (const std::string_view legacy = ctx.Param("policyId"); ctx.Request().method == "GET") {
    // The old clients' GET changes the key as the PUT does, and needs what the PUT needs.
    if (!access::PassesAsStateChange(ctx)) return;
    policies.emplace_back(legacy);
  } else {
    PolicyChangeBody body;
    auto parsed = record::ParseJson(ctx.Request().body);
    Status decoded =
        parsed ? record::FromJsonValue(*parsed, body) : Status(std::unexpected(parsed.error()));
    if (!decoded || parsed->is_null()) {
      PortalAdminLog()
          .WithError(decoded ? "the body is null" : decoded.error().message)
          .Error("Unmarshalling request body failed, malformed");
      return ctx.HandleError("Policy request body malformed", 400);
    }
    policies = std::move(body.ApplyPolicies);
  }
  auto changed = portalkeys::ChangeDeveloperKeyPolicies(DeveloperIdParam(ctx), KeyIdParam(ctx),
                                                        policies, AdminCaller(ctx).OrgID);
  if (AnsweredKeyFailure(ctx, changed)) return;
  ctx.HandleOK("Policy updated");
}

void RevokeDeveloperKey(APIContext& ctx) {
  auto revoked = portalkeys::RevokeDeveloperKey(DeveloperIdParam(ctx), KeyIdParam(ctx),
                                                AdminCaller(ctx).OrgID);
  if (AnsweredKeyFailure(ctx, revoked)) return;
  ctx.HandleOK("User key revoked");
}

void ResetDeveloperKeyQuota(APIContext& ctx) {
  auto reset = portalkeys::ResetDeveloperKeyQuota(DeveloperIdParam(ctx), KeyIdParam(ctx),
                                                  AdminCaller(ctx).OrgID);
  if (AnsweredKeyFailure(ctx, reset)) return;
  RecordAdminAudit(ctx, record::ToJson(reset->before), record::ToJson(reset->written));
  ctx.HandleOK("User key quota reseted");
}

void RevokeOauthDeveloperTokens(APIContext& ctx) {
  auto revoked = portalkeys::RevokeDeveloperClientTokens(
      ctx.Param("devId"), ctx.Param("apiId"), ctx.Param("appId"), AdminCaller(ctx).OrgID);
  if (AnsweredKeyFailure(ctx, revoked)) return;
  ctx.HandleOK("tokens revoked successfully");
}

}  // namespace orv::dashboard::portal::api
