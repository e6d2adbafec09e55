/*
 * Emits key, token and API events on the shared emitter and checks what arrives on three channels:
 * the Redis key-space channel, an HTTP stub standing in for webhooks and a mail backend that
 * records instead of sending. Each test stores organisations whose event settings differ, emits,
 * and calls Settle, which waits for outstanding mail and webhook work before collecting the
 * results. The listeners are registered once for the process, while the Redis server, stub and
 * recorder belong to one test, so SetUp must point the configuration and the mail handler at the
 * current ones before anything is emitted.
 */
#include "dashboard/gatewaylink/event_listeners.hpp"

#include "dashboard/gatewaylink/api_event_listener.hpp"

#include <gtest/gtest.h>

#include "dashboard/gatewaylink/mail.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/gatewaylink/webhook.hpp"
#include "dashboard/services/email_handler.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "tests/support/dashboard/developer_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using namespace std::chrono_literals;

using record::Json;
using testing::ChannelRecorder;

// 40 characters long, so masking turns the first 35 into stars and leaves "56789".
constexpr std::string_view kKey = "5f1b0c0e0000000000000001abcdef0123456789";
constexpr std::string_view kMaskedKey = "***********************************56789";

// Every mail handed to the backend: "<recipient name> <address> | <subject> | <template> | <data>".
class RecordingMail final : public emaildriver::EmailBackend {
 public:
  Status Init(const emaildriver::EmailSettings*) override { return Ok(); }
  Status Send(const emaildriver::EmailMeta& meta, const nlohmann::json& data,
              const emaildriver::OrvTemplateName& text, const emaildriver::OrvTemplateName&,
              std::string_view, std::string_view) override {
    // Settle empties the list under the same mutex, so a mail delivered meanwhile is either taken
    // whole or left for the next call.
    std::lock_guard lock(mu);
    sent.push_back(meta.RecipientName + " " + meta.RecipientEmail + " | " + meta.Subject + " | " +
                   text + " | " + record::ToJson(data));
    return Ok();
  }
  std::mutex mu;
  std::vector<std::string> sent;
};

class EventListenersTest : public portal::testing::PortalStoreTest {
 protected:
  void SetUp() override {
    PortalStoreTest::SetUp();
    config::SetGlobal([&](config::Config& c) {
      // Has to be set before Connect below, which takes no address itself.
      c.RedisAddrs = {redis_.address()};
      c.EmailBackend.EnableEmailNotifications = true;  // every e-mail honours the switch
    });
    services::RedisConn.Connect();
    mail_ = std::make_shared<RecordingMail>();
    services::SetEmailHandler(mail_);
    // SetUp runs before each test; listeners added a second time would answer each event twice and
    // break the exact counts below.
    static std::once_flag registered;
    std::call_once(registered, [] {
      RegisterApiEventListener(services::Emitter());
      RegisterKeyAndTokenListeners(services::Emitter());
    });
  }
  void TearDown() override {
    // Detaches this test's recorder, so that mail sent after the test no longer reaches it.
    services::SetEmailHandler(nullptr);
    PortalStoreTest::TearDown();
  }

  // A stored organisation with these event settings; its id.
  std::string NewOrg(std::map<std::string, users::EventConfig> events) {
    users::OrganisationDocument org;
    org.OwnerName = "Org";
    org.Events = std::move(events);
    auto id = org.Add();
    // EXPECT does not end the test: after a failed Add it runs on with an empty organisation id,
    // and the message recorded here explains the failures that follow.
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }

  // Lets every side effect finish, then returns what each channel saw.
  struct Seen {
    std::vector<std::string> keyspace;
    std::vector<std::string> mails;
    std::vector<std::string> webhooks;
  };
  // The two waits come first, since collecting earlier could miss a mail or webhook still under
  // way. Mails and webhooks are sorted because their order of completion is not something to rely
  // on; key-space messages stay in the order they arrived, which the tests do check.
  Seen Settle(ChannelRecorder& keyspace) {
    WaitForEventMails();
    WaitForWebhooks();
    Seen seen;
    seen.keyspace = keyspace.Settled();
    {
      std::lock_guard lock(mail_->mu);
      // Takes the mails and leaves an empty list, so the next Settle returns only what was sent
      // after this one.
      seen.mails = std::exchange(mail_->sent, {});
      std::sort(seen.mails.begin(), seen.mails.end());
    }
    auto requests = hooks_.Requests();
    // The stub's list is cumulative, so reading resumes at the first request not yet returned. In
    // the first test the first Settle reads index 0 and the second starts at 1 and finds nothing.
    for (std::size_t i = hooks_seen_; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].Header("User-Agent"), "Orv-Dash-Hookshot");
      seen.webhooks.push_back(requests[i].body);
    }
    hooks_seen_ = requests.size();
    std::sort(seen.webhooks.begin(), seen.webhooks.end());
    return seen;
  }

  test_support::RedisServer redis_;
  test_support::HttpStub hooks_;
  std::shared_ptr<RecordingMail> mail_;
  // How many of the stub's requests earlier Settle calls have already returned.
  std::size_t hooks_seen_ = 0;
};

TEST_F(EventListenersTest, KeyEventsFollowTheOrganisationsChoice) {
  const std::string hook = hooks_.url() + "/hook";
  // Redis is left unset, yet the key-space message is still expected: key events reach the
  // gateways whatever the settings, unlike the revocations in the next test.
  const std::string org = NewOrg({{"key_event", {.Webhook = hook, .Email = "admin@org.test"}}});
  const std::string bare_org = NewOrg({});
  auto dev = NewDeveloper("dev@org.test", org);
  const std::string dev_id = dev.Id.Hex();
  // Must subscribe before the first Emit, because Redis pub/sub does not keep messages for later
  // subscribers.
  ChannelRecorder keyspace(redis_, std::string(kKeySpaceChannel));

  services::Emitter().Emit(
      kKeyEvent,
      KeyEventArgs{.key = std::string(kKey), .orgID = org, .eventType = "create", .devID = dev_id});
  auto seen = Settle(keyspace);
  // The gateways get the full key, while the webhook and the mails get the same object with the
  // masked one.
  const std::string raw = R"({"Key":")" + std::string(kKey) + R"(","Org":")" + org + R"("})";
  const std::string shown =
      R"({"Key":")" + std::string(kMaskedKey) + R"(","Org":")" + org + R"("})";
  EXPECT_EQ(seen.keyspace,
            std::vector<std::string>{R"({"event":"key_event.create","data":)" + raw + "}"});
  EXPECT_EQ(seen.webhooks,
            std::vector<std::string>{R"({"event":"key_event.create","data":)" + shown + "}"});
  const std::string subject = "Key Event: " + std::string(kMaskedKey) + " create";
  const std::string mail_data = R"({"Data":)" + shown + R"(,"Event":"key_event.create"})";
  // One event gives two mails, to the developer named by devID and to the address in the settings.
  // "API Consumer" sorts before "Admin" because the comparison is by byte and "P" (80) is less
  // than "d" (100).
  EXPECT_EQ(
      seen.mails,
      (std::vector<std::string>{
          "API Consumer dev@org.test | " + subject + " | KeyChangeNotification | " + mail_data,
          "Admin admin@org.test | " + subject + " | KeyChangeNotification | " + mail_data}));
  // Searches the whole recorded line, so the full key may appear neither in the subject nor in the
  // data.
  for (const auto& text : seen.mails) EXPECT_EQ(text.find(kKey), std::string::npos);

  // No settings: only the gateways hear of it (and the developer, when there is one).
  services::Emitter().Emit(
      kHashedKeyEvent,
      KeyEventArgs{
          .key = "hash1", .orgID = bare_org, .eventType = "update", .suppressResetKey = "1"});
  // Here suppressResetKey is "true" rather than "1", and the expected message has no
  // "suppressReset" member; the hashed event above, with "1", does have it.
  services::Emitter().Emit(
      kKeyEvent,
      KeyEventArgs{
          .key = "k2", .orgID = bare_org, .eventType = "delete", .suppressResetKey = "true"});
  seen = Settle(keyspace);
  // Compared in order of emission, as Settle does not sort this channel.
  EXPECT_EQ(
      seen.keyspace,
      (std::vector<std::string>{
          R"({"event":"hashed_key_event.update","data":{"Key":"hash1","Org":")" + bare_org +
              R"(","hashed":"1","suppressReset":"1"}})",
          R"({"event":"key_event.delete","data":{"Key":"k2","Org":")" + bare_org + R"("}})"}));
  // Neither event names a developer and the organisation has no settings, so there is nobody to
  // write to or call.
  EXPECT_TRUE(seen.mails.empty());
  EXPECT_TRUE(seen.webhooks.empty());
}

TEST_F(EventListenersTest, RevocationsReachTheGatewaysOnlyWhenAskedAndNeverShowTheSecret) {
  const std::string hook = hooks_.url() + "/hook";
  const std::string loud =
      NewOrg({{"key_event", {.Webhook = hook, .Email = "admin@org.test", .Redis = true}}});
  const std::string quiet = NewOrg({{"key_event", {.Webhook = hook}}});
  ChannelRecorder keyspace(redis_, std::string(kKeySpaceChannel));
  // Each token has 11 characters, so its masked form is six stars and the last five: "tok-aaaaaa1"
  // becomes "******aaaa1".
  const OAuthClientTokens tokens = {{"tok-aaaaaa1", 10}, {"tok-bbbbbb2", 20}, {"tok-cccccc3", 30}};

  services::Emitter().Emit(kRevokeAllTokensEvent, RevokeAllTokenArgs{.orgID = loud,
                                                                     .apiID = "api1",
                                                                     .clientId = "c1",
                                                                     .clientSecret = "the-secret",
                                                                     .tokens = tokens});
  auto seen = Settle(keyspace);
  // One message for the revocation as a whole and one for each of the three tokens.
  ASSERT_EQ(seen.keyspace.size(), 4u);
  EXPECT_EQ(seen.keyspace[0],
            R"({"event":"revoke_all_tokens_event","data":{"ApiID":"api1","ClientID":"c1",)"
            R"("ClientSecret":"the-secret","Org":")" +
                loud + R"(","TokenTypeHint":""}})");
  // The single-token messages follow the order of the list and carry each token in full, marked as
  // hashed though the emitted arguments have no such field.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(seen.keyspace[i + 1],
              R"({"event":"revoke_token_event","data":{"ApiID":"api1","ClientID":"c1",)"
              R"("Hashed":"true","Org":")" +
                  loud + R"(","Token":")" + tokens[i].Token + R"(","TokenTypeHint":""}})");
  }
  // The three single-token events call the webhook as well, which makes four with the event for
  // all tokens.
  ASSERT_EQ(seen.webhooks.size(), 4u);
  // Sorting puts this body first, since "revoke_all" comes before "revoke_token". The exact
  // comparison also proves that the client secret is absent.
  EXPECT_EQ(seen.webhooks[0],
            R"({"event":"revoke_all_tokens_event","data":{"ApiID":"api1","ClientID":"c1",)"
            R"("Org":")" +
                loud + R"(","TokenTypeHint":""}})");
  // The three token bodies differ only in the masked token, so the one ending in "aaaa1" sorts
  // ahead of "bbbb2" and "cccc3".
  EXPECT_EQ(seen.webhooks[1],
            R"({"event":"revoke_token_event","data":{"ApiID":"api1","ClientID":"c1",)"
            R"("Hashed":"true","Org":")" +
                loud + R"(","Token":"******aaaa1","TokenTypeHint":""}})");
  // The single-token events add webhooks but no mails, and without a devID there is no developer
  // to write to, which leaves the administrator's one mail.
  ASSERT_EQ(seen.mails.size(), 1u);
  EXPECT_TRUE(seen.mails[0].starts_with(
      "Admin admin@org.test | Revoke all tokens:  | RevokeAllTokensNotification"));
  for (const auto& text : seen.mails) EXPECT_EQ(text.find("the-secret"), std::string::npos);

  // Without "redis": the webhook only, and no event per token.
  services::Emitter().Emit(kRevokeAllTokensEvent, RevokeAllTokenArgs{.orgID = quiet,
                                                                     .apiID = "api1",
                                                                     .clientId = "c1",
                                                                     .clientSecret = "the-secret",
                                                                     .tokens = tokens});
  // hashed keeps its default of false, so "Hashed" is "false" here, unlike in the messages derived
  // from the list of tokens.
  services::Emitter().Emit(kRevokeTokenEvent, RevokeTokenArgs{.token = "tok-dddddd4",
                                                              .tokenTypeHint = "access_token",
                                                              .orgID = quiet,
                                                              .apiID = "api1",
                                                              .clientId = "c1"});
  seen = Settle(keyspace);
  EXPECT_TRUE(seen.keyspace.empty());
  EXPECT_TRUE(seen.mails.empty());
  // One per Emit: the three listed tokens add none for this organisation.
  ASSERT_EQ(seen.webhooks.size(), 2u);
  EXPECT_EQ(seen.webhooks[1],
            R"({"event":"revoke_token_event","data":{"ApiID":"api1","ClientID":"c1",)"
            R"("Hashed":"false","Org":")" +
                quiet +
                R"(","Token":"******dddd4",)"
                R"("TokenTypeHint":"access_token"}})");
}

TEST_F(EventListenersTest, ApiEventsMailAndCallWithTheDefinition) {
  const std::string mail_only = NewOrg({{"api_event", {.Email = "apis@org.test"}}});
  const std::string hook_only = NewOrg({{"api_event", {.Webhook = hooks_.url() + "/apis"}}});
  // Has settings, but for another event, so an API event must find none and stay silent.
  const std::string bare_org = NewOrg({{"key_event", {.Email = "keys@org.test"}}});
  ChannelRecorder keyspace(redis_, std::string(kKeySpaceChannel));
  auto api_of = [](const std::string& org) {
    apis::ApiDefinition api;
    api.APIDefinition.Name = "Orders";
    api.APIDefinition.APIID = "orders-id";
    api.APIDefinition.OrgID = org;
    // A value outside the inner definition, to show below that the webhook carries the outer
    // record too.
    api.SortBy = 7;
    return api;
  };

  services::Emitter().Emit(kApiEvent, api_of(mail_only), std::string("update"));
  services::Emitter().Emit(kApiEvent, api_of(hook_only), std::string("delete"));
  services::Emitter().Emit(kApiEvent, api_of(bare_org), std::string("add"));
  // An empty organisation id yields no settings, so this event must have no effect.
  services::Emitter().Emit(kApiEvent, api_of(""), std::string("add"));
  auto seen = Settle(keyspace);
  EXPECT_TRUE(seen.keyspace.empty());
  // Four events but one mail: the second organisation has no address and the last two events find
  // no settings.
  ASSERT_EQ(seen.mails.size(), 1u);
  // rfind with position 0 only matches at the start, so this checks the recipient, subject and
  // template and leaves out the long data that follows.
  EXPECT_EQ(seen.mails[0].rfind("admin apis@org.test | API 'Orders' modified, event: update | "
                                "APIChangeNotification | ",
                                0),
            0u)
      << seen.mails[0];
  ASSERT_EQ(seen.webhooks.size(), 1u);
  // Parsed instead of compared as text, because the body holds the whole definition and only a few
  // members matter here.
  auto body = record::ParseJson(seen.webhooks[0]);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["event"], "api_event.delete");
  EXPECT_EQ((*body)["data"]["api_definition"]["api_id"], "orders-id");
  EXPECT_EQ((*body)["data"]["api_definition"]["org_id"], hook_only);
  EXPECT_EQ((*body)["data"]["sort_by"], 7);
}

}  // namespace
}  // namespace orv::dashboard::gatewaylink
