/*
 * Runs the webhook expansion against a test store: webhooks and APIs are stored, a webhook is
 * changed or deleted, and the APIs are read back. The APIs are expanded before they are added, so
 * each test starts from handlers that already hold the old webhook. What the update did is judged
 * by the stored definitions and by the cluster notices.
 */
#include "dashboard/apis/hook_expansion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dashboard/apis/api_lists.hpp"
#include "tests/support/dashboard/store_fixture.hpp"

namespace orv::dashboard::apis {
namespace {

using record::ObjectId;

class ReferencingApis : public users::testing::StoreTest {
 protected:
  // A stored webhook of the organisation.
  static WebHookHandlerConf StoredHook(const std::string& org, const std::string& target) {
    WebHookHandlerConf hook;
    hook.Id = ObjectId::New();
    hook.OrgID = org;
    hook.Method = "POST";
    hook.TargetPath = target;
    EXPECT_TRUE(hook.Add());
    return hook;
  }
  // A stored API of the organisation with these references, expanded as the endpoints do.
  static std::string StoredApi(const std::string& name, const std::string& org,
                               const std::vector<ObjectId>& hooks) {
    ApiDefinition api;
    api.APIDefinition.Name = name;
    api.APIDefinition.OrgID = org;
    api.APIDefinition.APIID = name + "-id";
    for (const auto& id : hooks) {
      HookReference ref;
      // All references share one event name, so an API with two webhooks also tests which of them
      // gives the handler.
      ref.EventName = "QuotaExceeded";
      ref.EventTimeout = 9;
      ref.Hook.Id = id;
      // Differs from the stored webhook's target, which shows whether a handler was built from the
      // store or from this embedded copy.
      ref.Hook.TargetPath = "as sent";
      api.HookReferences.push_back(ref);
    }
    EXPECT_TRUE(UpdateAPIHookReferences(api, org));
    EXPECT_TRUE(api.Add(false));
    return api.APIDefinition.APIID;
  }
  static ApiDefinition Read(const std::string& api_id) {
    ApiDefinition api;
    EXPECT_TRUE(api.GetApiByAPIID("", api_id)) << api_id;
    return api;
  }
  static std::string HandlerTarget(const ApiDefinition& api) {
    const auto& events = api.APIDefinition.EventHandlers.Events;
    auto it = events.find("QuotaExceeded");
    // No handler for the event and an empty handler list both read as "".
    if (it == events.end() || it->second.empty()) return "";
    return it->second[0].HandlerMeta.value("target_path", "");
  }
};

TEST_F(ReferencingApis, AChangedWebhookReachesEveryReferencingApiOfItsOrganisation) {
  auto hook = StoredHook("org1", "http://t.test/old");
  const auto other = StoredHook("org1", "http://t.test/other");
  const std::string a = StoredApi("a", "org1", {hook.Id});
  const std::string b = StoredApi("b", "org1", {other.Id, hook.Id});
  const std::string c = StoredApi("c", "org1", {other.Id});
  ASSERT_EQ(HandlerTarget(Read(a)), "http://t.test/old");

  hook.TargetPath = "http://t.test/new";
  // Stored before the expansion, which looks the webhook up by id and would otherwise find the old
  // target.
  ASSERT_TRUE(hook.Update());
  UpdateAllReferencedAPIs(hook);

  auto api_a = Read(a);
  EXPECT_EQ(HandlerTarget(api_a), "http://t.test/new");
  // The stored webhook keeps its default time-out of 0, so the 9 can only come from the reference.
  EXPECT_EQ(api_a.APIDefinition.EventHandlers.Events.at("QuotaExceeded")[0].HandlerMeta.value(
                "event_timeout", 0),
            9);
  EXPECT_EQ(api_a.HookReferences[0].Hook.TargetPath, "as sent");
  EXPECT_EQ(HandlerTarget(Read(b)), "http://t.test/other");  // its first reference still wins
  // b is saved and announced although its handler is the same as before: referring to the webhook
  // is enough, no difference is looked for.
  EXPECT_THAT(ClusterNotices(),                              // c untouched
              ::testing::UnorderedElementsAre("ApiUpdated|" + a, "ApiUpdated|" + b));
  EXPECT_EQ(Read(c).HookReferences.size(), 1u);
}

TEST_F(ReferencingApis, ADeletedWebhookLeavesNoTraceInTheApis) {
  const auto hook = StoredHook("org1", "http://t.test/gone");
  const auto kept = StoredHook("org1", "http://t.test/kept");
  const std::string a = StoredApi("a", "org1", {hook.Id});
  const std::string b = StoredApi("b", "org1", {hook.Id, kept.Id});
  StoredApi("f", "org2", {});  // another organisation's API is never re-saved
  ASSERT_TRUE(hook.Delete());
  UpdateAllReferencedAPIs(hook);

  // The only reference is dropped, and the handlers are rebuilt from an empty list rather than
  // merged with the old ones.
  auto api_a = Read(a);
  EXPECT_TRUE(api_a.HookReferences.empty());
  EXPECT_TRUE(api_a.APIDefinition.EventHandlers.Events.empty());
  auto api_b = Read(b);
  // While both webhooks existed, the deleted one came first and gave the handler; now the second
  // reference takes its place.
  ASSERT_EQ(api_b.HookReferences.size(), 1u);
  EXPECT_EQ(api_b.HookReferences[0].Hook.Id, kept.Id);
  EXPECT_EQ(HandlerTarget(api_b), "http://t.test/kept");
  EXPECT_THAT(ClusterNotices(),
              ::testing::UnorderedElementsAre("ApiUpdated|" + a, "ApiUpdated|" + b));
}

}  // namespace
}  // namespace orv::dashboard::apis
