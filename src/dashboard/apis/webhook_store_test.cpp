/*
 * Checks the webhook records against the fixture's store: adding, listing, reading, replacing and
 * deleting them, then expanding an API's hook references into event handlers. Hook builds a record
 * in memory, StoredHook adds it under a fresh id, and Ref makes a reference that carries such an
 * id. The expansion tests run ExpandHookReferences on an Expanded value and look at both of its
 * halves, because the call can change the references as well as the handlers.
 */
#include <gtest/gtest.h>

#include "dashboard/apis/hook_expansion.hpp"
#include "dashboard/apis/hook_reference.hpp"
#include "dashboard/services/mongo.hpp"
#include "platform/docstore/store.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::apis {
namespace {

namespace docstore = platform::docstore;
using docstore::Document;
using record::ObjectId;
using WebhookStore = users::testing::StoreTest;

// Without an id the record leaves the choice to the store. The timeout of 30 differs from those
// the expansion tests put in their references, which shows whose timeout reaches the handler.
WebHookHandlerConf Hook(std::string org, std::string target, ObjectId id = {}) {
  WebHookHandlerConf h;
  h.Id = id;
  h.OrgID = std::move(org);
  h.Name = "hook " + target;
  h.Method = "POST";
  h.TargetPath = std::move(target);
  h.HeaderList = {{"x-team", "ops"}};
  h.EventTimeout = 30;
  return h;
}

// A stored webhook of the organisation; its id.
ObjectId StoredHook(std::string org, std::string target) {
  // The id has to be made here, because Add does not tell one that the store assigned.
  auto hook = Hook(std::move(org), std::move(target), ObjectId::New());
  EXPECT_TRUE(hook.Add());
  return hook.Id;
}

TEST_F(WebhookStore, JsonFormStartsWithAnEmptyModelAndStoredFormHasNone) {
  auto hook = Hook("org1", "http://t.test/a", *ObjectId::FromHex("5f1b0c0e0000000000000001"));
  // This form calls the id "id" and opens with "api_model"; the stored form checked below has
  // "_id" and no "api_model" at all.
  EXPECT_EQ(record::ToJson(hook),
            R"({"api_model":{},"id":"5f1b0c0e0000000000000001","org_id":"org1","name":)"
            R"("hook http://t.test/a","method":"POST","target_path":"http://t.test/a",)"
            R"("template_path":"","header_map":{"x-team":"ops"},"event_timeout":30})");
  ASSERT_EQ(hook.Add().value_or("?"), "5f1b0c0e0000000000000001");
  auto docs = Stored(kWebhooksCollection);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_FALSE(docs[0].Has("api_model"));
  EXPECT_EQ(docs[0].Get("_id")->AsObjectId(), hook.Id);
  // The stored number must be 64 bits wide, even for a value as small as 30.
  EXPECT_EQ(docs[0].Get("event_timeout")->type(), docstore::Type::kInt64);
}

TEST_F(WebhookStore, AddWithoutIdLetsTheStoreAssignOneAndAnswersNone) {
  auto hook = Hook("org1", "http://t.test/a");
  // "?" would mean that Add failed, so getting "" proves that it succeeded and had no id to give.
  EXPECT_EQ(hook.Add().value_or("?"), "");
  WebHooks list;
  ASSERT_TRUE(list.GetHooks("org1"));
  ASSERT_EQ(list.Hooks.size(), 1u);
  EXPECT_TRUE(list.Hooks[0].Id.Valid());
  EXPECT_EQ(list.Hooks[0].TargetPath, "http://t.test/a");
}

TEST_F(WebhookStore, ListsAndReadsStayWithinTheOrganisation) {
  const auto a1 = StoredHook("org1", "http://t.test/1");
  StoredHook("org2", "http://t.test/2");
  StoredHook("org1", "http://t.test/3");

  WebHooks list;
  ASSERT_TRUE(list.GetHooks("org1"));
  ASSERT_EQ(list.Hooks.size(), 2u);
  EXPECT_EQ(list.Hooks[0].TargetPath, "http://t.test/1");
  EXPECT_EQ(list.Hooks[1].TargetPath, "http://t.test/3");
  // The same list object is filled again: each successful call replaces Hooks, so the size goes
  // from 2 to 3 to 0 and does not add up.
  ASSERT_TRUE(list.GetHooks(""));
  EXPECT_EQ(list.Hooks.size(), 3u);
  ASSERT_TRUE(list.GetHooks("nobody"));
  EXPECT_EQ(record::ToJson(list), R"({"hooks":[],"pages":0})");

  WebHookHandlerConf hook;
  EXPECT_TRUE(hook.GetByID("org1", a1.Hex()));
  EXPECT_TRUE(hook.GetByID("", a1.Hex()));
  EXPECT_EQ(hook.TargetPath, "http://t.test/1");
  // Four ways to miss: another organisation's hook, an id too short to be one, an empty id, and a
  // well-formed id that was not stored. All four must give not found.
  for (auto [org, id] : std::vector<std::pair<std::string, std::string>>{
           {"org2", a1.Hex()}, {"org1", "abc"}, {"org1", ""}, {"org1", ObjectId::New().Hex()}}) {
    auto missing = hook.GetByID(org, id);
    ASSERT_FALSE(missing) << org << " " << id;
    EXPECT_TRUE(docstore::IsNotFound(missing.error()));
  }
}

TEST_F(WebhookStore, UpdateReplacesTheWholeDocumentAndDeleteRemovesIt) {
  const auto id = StoredHook("org1", "http://t.test/1");
  WebHookHandlerConf changed;
  changed.Id = id;
  changed.OrgID = "org1";
  changed.TargetPath = "http://t.test/new";
  ASSERT_TRUE(changed.Update());
  WebHookHandlerConf back;
  ASSERT_TRUE(back.GetByID("org1", id.Hex()));
  EXPECT_EQ(back.TargetPath, "http://t.test/new");
  EXPECT_EQ(back.Name, "");
  EXPECT_TRUE(back.HeaderList.IsNull());

  ASSERT_TRUE(back.Delete());
  // The failed read ends before it loads anything, so back keeps its Id and the next two calls
  // still aim at the removed document.
  EXPECT_FALSE(back.GetByID("", id.Hex()));
  EXPECT_FALSE(back.Delete());
  EXPECT_FALSE(back.Update());  // nothing has that id any more
  EXPECT_FALSE(WebHookHandlerConf{}.Update());
  EXPECT_FALSE(WebHookHandlerConf{}.Delete());
}

// The references of an API and its handlers, expanded within "org1".
struct Expanded {
  record::NullableList<HookReference> references;
  gatewaylib::apidef::EventHandlerMetaConfig handlers;
};

// The TargetPath text is a marker: expansion must take the path from the stored webhook, and the
// marker shows whether the reference itself was rewritten.
HookReference Ref(std::string event, ObjectId hook, std::int64_t timeout = 0) {
  HookReference r;
  r.EventName = std::move(event);
  r.EventTimeout = timeout;
  r.Hook.Id = hook;
  r.Hook.TargetPath = "as the client sent it";
  return r;
}

TEST_F(WebhookStore, ExpansionGivesEachEventTheFirstReferencesWebhook) {
  const auto quota = StoredHook("org1", "http://t.test/quota");
  const auto other = StoredHook("org1", "http://t.test/other");
  Expanded api;
  // QuotaExceeded is named twice, with timeouts 5 and 6; only the first may produce a handler.
  // AuthFailure uses the second webhook, so one webhook can be named by several references.
  api.references = {Ref("QuotaExceeded", quota, 5), Ref("QuotaExceeded", other, 6),
                    Ref("AuthFailure", other, 7)};
  api.handlers.Events["KeyExpired"].push_back({"eh_log_handler", record::Json::object()});

  ASSERT_TRUE(ExpandHookReferences(api.references, api.handlers, "org1"));
  // The second QuotaExceeded reference yields no handler but stays in the list: being a duplicate
  // is no ground for dropping it.
  EXPECT_EQ(api.references.size(), 3u);
  EXPECT_EQ(api.references[0].Hook.TargetPath, "as the client sent it");
  ASSERT_EQ(api.handlers.Events.size(), 2u);  // direct handlers do not survive
  const auto& quota_handlers = api.handlers.Events.at("QuotaExceeded");
  ASSERT_EQ(quota_handlers.size(), 1u);
  EXPECT_EQ(quota_handlers[0].Handler, "eh_web_hook_handler");
  const auto& meta = quota_handlers[0].HandlerMeta;
  EXPECT_EQ(meta.at("target_path"), "http://t.test/quota");
  // The reference's 5 wins over the stored webhook's 30, and the second reference's 6 is not used.
  EXPECT_EQ(meta.at("event_timeout"), 5);
  EXPECT_EQ(meta.at("id"), quota.Hex());
  EXPECT_EQ(meta.at("api_model"), record::Json::object());
  EXPECT_EQ(api.handlers.Events.at("AuthFailure")[0].HandlerMeta.at("event_timeout"), 7);
}

TEST_F(WebhookStore, ExpansionDropsReferencesToWebhooksItCannotSee) {
  const auto own = StoredHook("org1", "http://t.test/own");
  const auto foreign = StoredHook("org2", "http://t.test/foreign");
  auto deleted = Hook("org1", "http://t.test/gone", ObjectId::New());
  ASSERT_TRUE(deleted.Add());
  ASSERT_TRUE(deleted.Delete());

  Expanded api;
  // Of these four only the second survives: the first belongs to org2, the third was deleted, and
  // the last has no id. The lost ones disappear from the references and from the handlers, while
  // the call still succeeds.
  api.references = {Ref("AuthFailure", foreign), Ref("QuotaExceeded", own),
                    Ref("KeyExpired", deleted.Id), Ref("HostDown", ObjectId())};
  ASSERT_TRUE(ExpandHookReferences(api.references, api.handlers, "org1"));
  ASSERT_EQ(api.references.size(), 1u);
  EXPECT_EQ(api.references[0].Hook.Id, own);
  ASSERT_EQ(api.handlers.Events.size(), 1u);
  EXPECT_TRUE(api.handlers.Events.contains("QuotaExceeded"));

  // With nothing to expand, the handlers must still come out with an empty "events" object.
  Expanded none;
  ASSERT_TRUE(ExpandHookReferences(none.references, none.handlers, "org1"));
  EXPECT_EQ(record::ToJson(none.handlers), R"({"events":{}})");
}

TEST_F(WebhookStore, ExpansionChangesNothingWhenTheStoreFails) {
  const auto own = StoredHook("org1", "http://t.test/own");
  Expanded api;
  api.references = {Ref("QuotaExceeded", own)};
  api.handlers.Events["KeyExpired"].push_back({"eh_log_handler", record::Json::object()});
  // Must come after StoredHook, which needs a working database; from here on the store fails.
  services::Store().SetDB(nullptr);

  auto st = ExpandHookReferences(api.references, api.handlers, "org1");
  EXPECT_FALSE(st);
  // A store failure must not be taken for a missing webhook, or the reference would be dropped as
  // in the test above.
  EXPECT_EQ(api.references.size(), 1u);
  ASSERT_EQ(api.handlers.Events.size(), 1u);
  EXPECT_TRUE(api.handlers.Events.contains("KeyExpired"));
}

}  // namespace
}  // namespace orv::dashboard::apis
