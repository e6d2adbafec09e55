#pragma once
// The webhook record of an organisation's webhook library (collection "orv_webhooks") and the
// reference to one that an API definition carries for a gateway event.
//
//   WebHookHandlerConf hook;
//   if (auto found = hook.GetByID(org_id, hook_id); !found) ...;  // not found, or a failure
//   hook.TargetPath = "https://hooks.example/quota";
//   hook.Update();
//
// The store operations log their failures with the system's texts and hand store errors to
// the reconnect rule; callers only choose their answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "dashboard/users/schema_model.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::dashboard::apis {

inline constexpr std::string_view kWebhooksCollection = "orv_webhooks";
// What request bodies of webhooks are checked against (under home_dir).
inline constexpr std::string_view kWebhookSchemaPath = "./schemas/webhook.json";

struct WebHookHandlerConf {
  users::SchemaModel ApiModel;  // checked against "./schemas/webhook.json"
  record::ObjectId Id;
  std::string OrgID;
  std::string Name;
  std::string Method;
  std::string TargetPath;
  std::string TemplatePath;
  record::NullableMap<std::string> HeaderList;
  std::int64_t EventTimeout = 0;

  // The webhook with that id, within the organisation when org_id is not empty. An id that
  // is not 24 hex digits names no webhook. A missing webhook is a not-found error, not logged.
  Status GetByID(std::string_view org_id, std::string_view id);
  // Inserts the record as it is: its id in hex, "" when the store assigned one.
  Result<std::string> Add() const;
  // Replaces the whole stored document with the record's id.
  Status Update() const;
  Status Delete() const;
};
ORV_RECORD(WebHookHandlerConf, (ApiModel, "api_model", BsonSkip()),
           (Id, "id", Bson("_id") | BsonOmitEmpty()), (OrgID, "org_id"), (Name, "name"),
           (Method, "method"), (TargetPath, "target_path"), (TemplatePath, "template_path"),
           (HeaderList, "header_map"), (EventTimeout, "event_timeout"));

// The list answer {"hooks", "pages"}.
struct WebHooks {
  record::NullableList<WebHookHandlerConf> Hooks;
  std::int64_t Pages = 0;

  // Every webhook of the organisation (of every organisation when empty), in store order.
  Status GetHooks(std::string_view org_id);
};
ORV_RECORD(WebHooks, (Hooks, "hooks"), (Pages, "pages"));

// Only the hook's id is read; the rest stays as the client sent it.
struct HookReference {
  std::string EventName;
  std::int64_t EventTimeout = 0;
  WebHookHandlerConf Hook;
};
ORV_RECORD(HookReference, (EventName, "event_name"), (EventTimeout, "event_timeout"),
           (Hook, "hook"));

}  // namespace orv::dashboard::apis
