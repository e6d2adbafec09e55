// The portal's key-request pages over the wire, with a stub standing in for the gateways:
// requests with and without approval, the redirect, certificate registration, the change of a
// key's policies, and the policies a developer may not ask for.
#include <gtest/gtest.h>

#include <memory>

#include <mutex>

#include "dashboard/portal/db_handler.hpp"
#include "dashboard/portal/developer.hpp"
#include "dashboard/portalkeys/key_request.hpp"
#include "dashboard/portalkeys/key_request_helper.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "gatewaylib/certs/certificate.hpp"
#include "tests/fixture/portal_site.hpp"
#include "tests/support/http_stub.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::portal::PortalDBHandler;
using dashboard::portal::PortalDeveloper;
using dashboard::portalkeys::KeyRequest;
using test_support::HttpStub;
using test_support::PortalSite;
using test_support::PortalVisitor;

// A plain substring match against the raw HTML, so expected text is written as the page escapes
// it: an apostrophe is looked for as &#39;.
bool Has(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

// Reads the requests from the database rather than from a page, so a test sees what was kept
// whatever the portal answered. No order is asked for; the tests index the list only after
// checking that it holds exactly one request.
std::vector<KeyRequest> StoredRequests(const std::string& org) {
  dashboard::portalkeys::KeyRequestList list;
  EXPECT_TRUE(PortalDBHandler{}.GetListBySearchParam({{"org_id", org}}, list));
  return list.List;
}

// Picks the calls out of everything the stub recorded, in the order it lists them. A body that is
// not JSON becomes a default value instead of being dropped, so the size of the result is still
// the number of calls.
std::vector<record::Json> BodiesOn(const HttpStub& stub, const std::string& method,
                                   const std::string& path) {
  std::vector<record::Json> out;
  for (const auto& r : stub.Requests()) {
    if (r.method == method && r.Path() == path) {
      out.push_back(record::ParseJson(r.body).value_or(record::Json()));
    }
  }
  return out;
}

// Each test calls Start before anything else, since the site and the visitor are null until then.
// Policies and the catalogue are left to the tests, because they are what differs between them.
class PortalPagesKeys : public ::testing::Test {
 protected:
  // An ASSERT that fails in here leaves Start but not the test that called it. Without an argument
  // the portal configuration stays as the site makes it, which the tests rely on as needing no
  // approval for a key.
  void Start(std::function<void(dashboard::portal::PortalModelPortalConfig&)> portal = {}) {
    site_ = std::make_unique<PortalSite>(test_support::PortalSiteOptions{
        .edit = [this](config::Config& c) {
          // The portal's gateway address is pointed at the stub, whose port is known only once it
          // runs, so it is read while the configuration is being edited.
          c.OrvApi.Host = "http://127.0.0.1";
          c.OrvApi.Port = std::to_string(gateway_.port());
          c.OrvApi.Secret = "gateway-secret";
        },
        .portal = std::move(portal)});
    site_->StoreApi("orders", [](auto& api) { api.APIDefinition.UseStandardAuth = true; });
    visitor_ = std::make_unique<PortalVisitor>(site_->Visitor());
    ASSERT_EQ(site_->SignUp(*visitor_, "dev@example.com").status, 302);
  }
  // Reads the record anew on each call. A copy taken before a page request does not show what that
  // request changed, so the tests call this again after each step they check.
  PortalDeveloper Developer() {
    PortalDeveloper dev;
    EXPECT_TRUE(dev.GetByEmail(site_->org(), "dev@example.com"));
    return dev;
  }
  // Loads the form before posting to the same address, as a browser would. The answer to that
  // first request is dropped, so a test that cares about the form fetches it itself.
  test_support::HttpReply Request(const std::string& policy,
                                  std::vector<std::pair<std::string, std::string>> fields = {}) {
    const std::string page = site_->Root() + "member/policies/" + policy + "/request";
    visitor_->Get(page);
    return visitor_->PostForm(page, std::move(fields));
  }

  // The stub is declared first and so destroyed last: members go in reverse order, and the site,
  // which is configured to call the stub, is gone before the stub is.
  HttpStub gateway_;
  std::unique_ptr<PortalSite> site_;
  std::unique_ptr<PortalVisitor> visitor_;
};

TEST_F(PortalPagesKeys, WithoutApprovalTheKeyIsShownAndTheRequestApproved) {
  Start();
  const std::string policy = site_->StorePolicy("Orders plan", {"orders"});
  site_->StoreCatalogue({PortalSite::Entry("Orders", policy)});
  gateway_.On("POST", "/orv/keys/create", {.body = R"({"key":"key-orders"})"});
  // The secret "hmac-sekrit" appears only in this answer and not in the one to the creation. The
  // page can show it only if the portal reads the new key back after creating it.
  gateway_.On("GET", "/orv/keys/key-orders",
              {.body = R"({"org_id":")" + site_->org() + R"(","apply_policies":[")" + policy +
                       R"("],"hmac_string":"hmac-sekrit","meta_data":{"tier":"gold"}})"});
  // The emitter keeps its listeners for the life of the process: this one holds its own
  // record of what it saw rather than the test's locals.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> events;
  };
  auto seen = std::make_shared<Seen>();
  auto& emitter = dashboard::services::Emitter();
  // The emitter is shared by the whole process and limits its listeners, so room is made for one
  // more on top of whatever limit is in force.
  emitter.SetMaxListeners(emitter.MaxListeners() + 1);
  emitter.OnTyped<KeyRequest, std::string>(
      std::string(dashboard::portalkeys::kKeyRequestEvent),
      [seen](const KeyRequest& request, const std::string& type) {
        std::lock_guard lock(seen->mu);
        seen->events.push_back(type + " " + (request.Approved ? "approved" : "waiting"));
      });

  auto form = visitor_->Get(site_->Root() + "member/policies/" + policy + "/request");
  ASSERT_EQ(form.status, 200) << form.body;
  auto done = Request(policy);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_TRUE(Has(done.body, "<code class=\"new-key\">key-orders</code>")) << done.body;
  EXPECT_TRUE(Has(done.body, "<code class=\"hmac-secret\">hmac-sekrit</code>")) << done.body;
  {
    std::lock_guard lock(seen->mu);
    // Both the order and the state at each event matter: the request is first announced as
    // submitted with Approved still false, then as approved with Approved true.
    EXPECT_EQ(seen->events, (std::vector<std::string>{"submitted waiting", "approved approved"}));
  }
  auto stored = StoredRequests(site_->org());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].Approved);
  EXPECT_EQ(stored[0].ApplyPolicies, std::vector<std::string>{policy});
  EXPECT_EQ(stored[0].ByUser, Developer().Id.Hex());
  // The developer's record maps each key to the policies it was issued for; later pages go by it,
  // such as the refusal of a second request below.
  EXPECT_EQ(Developer().Keys["key-orders"], std::vector<std::string>{policy});

  // The member home lists the key, read back from the gateway.
  auto home = visitor_->Get(site_->Root() + "member/");
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_TRUE(Has(home.body, "<td class=\"key-id\">key-orders</td>")) << home.body;

  // A second request for the same policy is refused: the developer holds a key for it.
  auto again = visitor_->Get(site_->Root() + "member/policies/" + policy + "/request");
  EXPECT_TRUE(Has(again.body, "There is already an API key for this Plan associated with this "
                              "account"));
}

TEST_F(PortalPagesKeys, WithApprovalTheRequestWaitsAndTheRedirectNamesIt) {
  Start([](auto& conf) {
    // Approval and redirect are combined so that the redirect has to name a request that is still
    // waiting.
    conf.RequireKeyApproval = true;
    conf.RedirectOnKeyRequest = true;
    conf.RedirectTo = "https://example.com/thanks";
  });
  const std::string policy = site_->StorePolicy("Orders plan", {"orders"});
  site_->StoreCatalogue({PortalSite::Entry("Orders", policy)});
  auto done = Request(policy);
  ASSERT_EQ(done.status, 301) << done.body;
  auto stored = StoredRequests(site_->org());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].Approved);
  // The id is appended as a query parameter to the configured address, which lets the receiving
  // page tell which request it was reached from.
  EXPECT_EQ(done.Header("Location"),
            "https://example.com/thanks?orv_key_request_id=" + stored[0].Id.Hex());
  // While approval is pending no key may exist, so the gateway must not have been asked to create
  // one.
  EXPECT_TRUE(BodiesOn(gateway_, "POST", "/orv/keys/create").empty());
}

TEST_F(PortalPagesKeys, CertificateKnownToTheGatewaysIsNamedByItsDigest) {
  Start([](auto& conf) { conf.RequireKeyApproval = true; });
  site_->StoreApi("secure", [](auto& api) {
    api.APIDefinition.UseStandardAuth = true;
    // The certificate demand sits on the API's "authToken" settings, and a policy granting that
    // API is enough for its request form to insist on a certificate.
    api.APIDefinition.AuthConfigs["authToken"].UseCertificate = true;
  });
  const std::string policy = site_->StorePolicy("Secure plan", {"secure"});
  site_->StoreCatalogue({PortalSite::Entry("Secure", policy)});
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";

  auto missing = Request(policy);
  EXPECT_TRUE(Has(missing.body, "Please provide your certificate")) << missing.body;
  // The missing certificate must be caught before the request is stored; otherwise an approver
  // would find a request that cannot be met.
  EXPECT_TRUE(StoredRequests(site_->org()).empty());

  // The gateway refuses with 403 because it already holds the certificate. The portal has to take
  // that as success and work out the certificate's name itself, as this answer does not give it.
  gateway_.On("POST", "/orv/certs/",
              {.status = 403, .body = R"({"message":"Certificate with ID x already exists"})"});
  // The certificate is sent with spaces before it and a line break after it, while the expected
  // name is computed from the bare text. The padding must therefore be trimmed before the digest
  // is taken.
  auto known = Request(policy, {{"certificate", "  " + pem + "\n"}});
  ASSERT_EQ(known.status, 200) << known.body;
  auto stored = StoredRequests(site_->org());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Certificate, site_->org() + gatewaylib::certs::HexSHA256(pem));

  // This answer takes the place of the 403 for the same method and path. Now the gateway's own
  // message must reach the page, and the count of stored requests must stay at one.
  gateway_.On("POST", "/orv/certs/", {.status = 400, .body = R"({"message":"bad pem"})"});
  auto refused = Request(policy, {{"certificate", "not a certificate"}});
  EXPECT_TRUE(Has(refused.body, "Could not create certificate: bad pem")) << refused.body;
  EXPECT_EQ(StoredRequests(site_->org()).size(), 1u);
}

TEST_F(PortalPagesKeys, OnlyPublishedPoliciesOfThisPortalMayBeAskedFor) {
  Start();
  const std::string other = site_->MakeOrganisation("Other org");
  // The foreign policy is listed in this portal's catalogue and shown, so its organisation is the
  // only thing that can rule it out.
  const std::string foreign = site_->StorePolicy("Foreign plan", {"orders"}, other);
  const std::string hidden = site_->StorePolicy("Hidden plan", {"orders"});
  const std::string shown = site_->StorePolicy("Shown plan", {"orders"});
  auto hidden_entry = PortalSite::Entry("Hidden", hidden);
  hidden_entry.Show = false;
  site_->StoreCatalogue({PortalSite::Entry("Foreign", foreign), hidden_entry,
                         PortalSite::Entry("Shown", shown)});
  // Both the form and the post are tried for each id, since a post can be sent without the form
  // ever being offered. The last id is well formed but names no policy.
  for (const auto& policy : {foreign, hidden, std::string("0123456789abcdef01234567")}) {
    auto page = visitor_->Get(site_->Root() + "member/policies/" + policy + "/request");
    EXPECT_TRUE(Has(page.body, "Can&#39;t find API catalogue")) << policy << page.body;
    auto posted = Request(policy);
    EXPECT_TRUE(Has(posted.body, "Can&#39;t find API catalogue")) << policy;
  }
  // Several policies: a published one shown, an unpublished one slipped into the form.
  const std::string multi = site_->Root() + "member/policies/request?policy_id=" + shown;
  ASSERT_EQ(visitor_->Get(multi).status, 200);
  // One unpublished policy refuses the whole request: the published one beside it must not be
  // granted or stored on its own.
  auto slipped = visitor_->PostForm(multi, {{"apply_policies[]", shown},
                                            {"apply_policies[]", hidden}});
  EXPECT_TRUE(Has(slipped.body, "Can&#39;t find API catalogue")) << slipped.body;
  EXPECT_TRUE(StoredRequests(site_->org()).empty());
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(PortalPagesKeys, KeyChangeKeepsGrantsAndRequestsApproval) {
  struct Case {
    bool c_needs_approval;
    std::vector<std::string> key_after;  // by name: "A", "B", "C"
    bool request_stored;
  };
  // The key starts with A and B and the form asks for B and C. If C needs approval, the key is cut
  // to B at once and a request is stored that adds C and removes A. If it needs none, the key
  // becomes B and C and nothing is stored.
  for (const Case& c : {Case{true, {"B"}, true}, Case{false, {"B", "C"}, false}}) {
    SCOPED_TRACE(c.c_needs_approval ? "C needs approval" : "C needs none");
    // The stub outlives each round while the site is built anew, so the calls of the first round
    // are cleared to keep the count of PUT calls right. The answers are set again below because
    // the ids change.
    gateway_.ClearRequests();
    Start();
    std::map<std::string, std::string> id;
    for (const auto* name : {"A", "B", "C"}) id[name] = site_->StorePolicy(name, {"orders"});
    auto entry_c = PortalSite::Entry("C", id["C"]);
    // Override makes the entry's own settings count instead of the portal's, so approval can
    // differ for C alone while A and B follow the portal.
    entry_c.Config.Override = true;
    entry_c.Config.RequireKeyApproval = c.c_needs_approval;
    site_->StoreCatalogue(
        {PortalSite::Entry("A", id["A"]), PortalSite::Entry("B", id["B"]), entry_c});
    auto dev = Developer();
    // The key is written straight into the developer's record instead of being requested. The
    // gateway's answer below must list the same policies, so that both sides agree on what the key
    // has before the change.
    dev.Keys["k1"] = {id["A"], id["B"]};
    ASSERT_TRUE(PortalDBHandler{}.Update(dev));
    gateway_.On("GET", "/orv/keys/k1",
                {.body = R"({"org_id":")" + site_->org() + R"(","apply_policies":[")" + id["A"] +
                         R"(",")" + id["B"] + R"("]})"});
    gateway_.On("PUT", "/orv/keys/k1", {.body = R"({"key":"k1","status":"ok"})"});

    const std::string page = site_->Root() + "member/keys/k1";
    ASSERT_EQ(visitor_->Get(page).status, 200);
    auto done = visitor_->PostForm(page, {{"apply_policies[]", id["B"]},
                                          {"apply_policies[]", id["C"]}});
    ASSERT_EQ(done.status, 200) << done.body;
    std::vector<std::string> expected;
    for (const auto& name : c.key_after) expected.push_back(id[name]);
    auto puts = BodiesOn(gateway_, "PUT", "/orv/keys/k1");
    // Dropping A and adding C must reach the gateway as one update. The lists are compared in
    // order, so B has to come before C.
    ASSERT_EQ(puts.size(), 1u) << done.body;
    EXPECT_EQ(puts[0]["apply_policies"], record::Json(expected));
    EXPECT_EQ(Developer().Keys["k1"], expected);
    auto stored = StoredRequests(site_->org());
    ASSERT_EQ(stored.size(), c.request_stored ? 1u : 0u);
    if (c.request_stored) {
      EXPECT_EQ(stored[0].ApplyPolicies, std::vector<std::string>{id["C"]});
      EXPECT_EQ(stored[0].RemovePolicies, std::vector<std::string>{id["A"]});
      EXPECT_EQ(stored[0].Key, "k1");
    }
    // The visitor goes before the site it talks to. Resetting here also matters for the next
    // round: make_unique builds the new site before the assignment destroys an old one, so without
    // it two sites would exist at once.
    visitor_.reset();
    site_.reset();
  }
}

}  // namespace
}  // namespace orv
