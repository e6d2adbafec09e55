// /api/hooks/: the organisation's webhook definitions.
#include "dashboard/apis/api/webhook_handlers.hpp"

#include "dashboard/access/audit_log.hpp"
#include "dashboard/apis/hook_expansion.hpp"
#include "dashboard/apis/hook_reference.hpp"
#include "dashboard/web/api_model.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "dashboard/web/pagination.hpp"
#include "dashboard/web/request_body.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::apis::api {
namespace {

auto WebhookHandlersLog() { return orv::log::Get().WithField("prefix", "webhooks"); }

std::string CallerOrg(const web::Context& ctx) { return std::string(web::CallerOrgID(ctx)); }

// Checks a body against the webhook schema; answers 400 when it fails.
bool ValidateWebHookObject(web::Context& ctx, std::string_view body) {
  // Two kinds of failure are told apart below: broken schema rules come with texts to pass on,
  // while an empty error list is answered as malformed input. In both the response is written, so
  // callers return at once on false.
  auto check = web::ApiModel{std::string(kWebhookSchemaPath)}.IsJsonValid(body);
  if (check.valid) return true;
  if (!check.errors.empty()) {
    ctx.HandleValidationError("Webhook object validation failed.", 400,
                              web::ErrorTexts(check.errors));
  } else {
    ctx.HandleError("Webhook object validation failed, most likely malformed input", 400);
  }
  return false;
}

}  // namespace

void GetWebhookList(APIContext& ctx) {
  WebHooks hooks;
  if (!hooks.GetHooks(CallerOrg(ctx))) return ctx.HandleError("Could not retrieve webhooks", 400);
  // The whole list is read first; the page's bounds are then indexes into it.
  auto page = web::GetPageData(ctx, static_cast<std::int64_t>(hooks.Hooks.size()));
  WebHooks out;
  out.Hooks.MarkSet();
  // Moves the page's entries into a second object, so the answer carries the page and its count
  // and nothing of the rest.
  for (auto i = page.start; i < page.end; ++i) out.Hooks.push_back(std::move(hooks.Hooks[i]));
  out.Pages = page.pages;
  ctx.WriteJSON(record::ToJson(out));
}

void GetWebhookDetail(APIContext& ctx) {
  WebHookHandlerConf hook;
  if (!hook.GetByID(CallerOrg(ctx), ctx.Param("hookId"))) {
    return ctx.HandleError("Could not retrieve webhook detail", 400);
  }
  ctx.WriteJSON(record::ToJson(hook));
}

void CreateWebhook(APIContext& ctx) {
  const std::string& body = ctx.Request().body;
  // The raw text is checked before it is decoded, so the schema sees the body as sent, including
  // members the record has no place for.
  if (!ValidateWebHookObject(ctx, body)) return;
  WebHookHandlerConf hook;
  if (!web::ReadAndDecodeRequestBody(ctx, hook, WebhookHandlersLog())) return;
  // Set after decoding, so it replaces an organisation named in the body.
  hook.OrgID = CallerOrg(ctx);
  if (!hook.Add()) {
    WebhookHandlersLog().Error("Failed to save new Hook object to DB");
    return ctx.HandleError("Failed to save new Hook object to DB", 403);
  }
  // A creation has no earlier state: a typed null stands for the "before" side.
  access::PutAuditDiffToReqCtx(ctx, static_cast<const WebHookHandlerConf*>(nullptr), &hook);
  ctx.HandleOK("Webhook created");
}

void UpdateWebhook(APIContext& ctx) {
  const std::string& body = ctx.Request().body;
  if (!ValidateWebHookObject(ctx, body)) return;
  const std::string org_id = CallerOrg(ctx);
  const std::string_view hook_id = ctx.Param("hookId");
  // A webhook that cannot be loaded stands as an empty one: the organisation check then
  // refuses every caller with an organisation.
  WebHookHandlerConf stored;
  if (!stored.GetByID(org_id, hook_id)) stored = WebHookHandlerConf{};
  // Ownership is decided on the stored webhook, before the body is decoded; the organisation
  // written in the body has no say in it.
  if (!web::HandleOrgOwnership(ctx, stored.OrgID)) return;

  WebHookHandlerConf updated;
  if (!web::ReadAndDecodeRequestBody(ctx, updated, WebhookHandlersLog())) return;
  // The id comes from the route and replaces one in the body. The hex test comes first because the
  // result of FromHex is dereferenced; other text gives a default id.
  updated.Id =
      record::ObjectId::IsHex(hook_id) ? *record::ObjectId::FromHex(hook_id) : record::ObjectId();
  // A caller without an organisation keeps the one the body named, unlike in CreateWebhook.
  if (!org_id.empty()) updated.OrgID = org_id;
  if (!updated.Update()) {
    WebhookHandlersLog().Error("Failed to update Hook object to DB");
    return ctx.HandleError("Failed to update Hook object to DB", 403);
  }
  // Done after the save has succeeded, so a failed update leaves the referencing definitions as
  // they were.
  UpdateAllReferencedAPIs(updated);
  access::PutAuditDiffToReqCtx(ctx, &stored, &updated);
  ctx.HandleOK("Hook updated");
}

// Loads the webhook first, because both the ownership check and the later update of the references
// need its stored values. A webhook that cannot be loaded is a 404 here, where GetWebhookDetail
// answers 400.
void DeleteWebhook(APIContext& ctx) {
  WebHookHandlerConf hook;
  if (!hook.GetByID(CallerOrg(ctx), ctx.Param("hookId"))) {
    return ctx.HandleError("Could not retrieve webhook detail", 404);
  }
  if (!web::HandleOrgOwnership(ctx, hook.OrgID)) return;
  if (!hook.Delete()) return ctx.HandleError("Could not delete the webhook", 400);
  UpdateAllReferencedAPIs(hook);  // the references to it disappear
  ctx.HandleOK("Webhook deleted");
}

}  // namespace orv::dashboard::apis::api
