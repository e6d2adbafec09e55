/*
 * Runs whole sign-ins through ProxyProvider against a local HTTP stub and checks three sides of
 * each: what the upstream received, what the browser got back and what was logged. Attempt does
 * the common work of setting the stub's answer, initialising a new provider and calling Handle. A
 * recording handler takes the place of the identity handler; it keeps the users it is given and
 * answers "signed in", so that text marks success.
 */
#include "identitybroker/providers/proxy_provider.hpp"

#include <gtest/gtest.h>

#include "identitybroker/log/broker_log.hpp"
#include "identitybroker/providers/proxy_upstream.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/identitybroker/captured_entries.hpp"
#include "tests/support/identitybroker/recording_handler.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::identitybroker::providers {
namespace {

namespace http = platform::http;
using test_support::CannedResponse;

// A request with one header of each sort that forwarding treats differently: credentials to pass
// on, the browser session's cookie and CSRF token to hold back, and X-Hop, which the Connection
// header names as belonging to this hop only.
http::Request LoginRequest() {
  http::Request r;
  r.method = "POST";
  r.target = "/auth/p1/ProxyProvider?lang=en";
  r.path = "/auth/p1/ProxyProvider";
  r.raw_query = "lang=en";
  r.remote_addr = "10.1.2.3:5555";
  r.headers.Set("Host", "sso.example");
  r.headers.Set("Authorization", "Basic " + base64::StdEncode("dora:pw"));
  r.headers.Set("Cookie", "session=browser-session");
  r.headers.Set("X-CSRF-Token", "csrf-secret");
  r.headers.Set("Content-Type", "application/json");
  r.headers.Set("Connection", "keep-alive, X-Hop");
  r.headers.Set("X-Hop", "1");
  r.body = R"({"check":"me"})";
  return r;
}

class ProxyProviderTest : public ::testing::Test {
 protected:
  // One sign-in against the upstream answering `answer` at /check/.
  void Attempt(record::Json config, const CannedResponse& answer,
               const http::Request& r = LoginRequest()) {
    upstream_.On("POST", "/check/", answer);
    // A case that sets its own TargetHost keeps it; the others go to the stub, where the
    // configured "/check" is requested as "/check/".
    if (!config.contains("TargetHost")) config["TargetHost"] = upstream_.url() + "/check";
    ProxyProvider provider;
    quelp::Profile profile;
    profile.ID = "p1";
    ASSERT_TRUE(provider.Init(handler_, profile, record::DumpJson(config)));
    // The response is shared by all attempts of a test, so it is cleared before each.
    w_.Reset();
    provider.Handle(w_, r, {});
  }
  bool Refused() const { return w_.Status() == 401 && w_.Body() == "Authentication Failed"; }

  // Paths without a set answer give 404, which the provider refuses, so a wrongly built target
  // path makes a test fail.
  test_support::HttpStub upstream_{{.status = 404, .body = "no such path"}};
  std::shared_ptr<test_support::RecordingIdentityHandler> handler_ =
      std::make_shared<test_support::RecordingIdentityHandler>();
  http::Response w_;
  // Collects the broker's log entries for the whole test, over all its attempts.
  test_support::CapturedEntries log_{log::Get()};
};

TEST_F(ProxyProviderTest, ForwardsToTheTargetPathWithoutTheBrowserSession) {
  Attempt({{"OKCode", 200}}, {.body = "ok"});
  ASSERT_EQ(w_.Body(), "signed in") << log_.AllText();
  auto requests = upstream_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  // The path comes from the configuration alone, and only the query of the incoming request is
  // carried over.
  EXPECT_EQ(sent.target, "/check/?lang=en");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"check":"me"})");
  EXPECT_EQ(sent.Header("Authorization"), "Basic " + base64::StdEncode("dora:pw"));
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // The upstream sees the host name the browser asked for, not the stub's own address.
  EXPECT_EQ(sent.Header("Host"), "sso.example");
  EXPECT_EQ(sent.Header("X-Forwarded-For"), "10.1.2.3");
  EXPECT_FALSE(sent.HasHeader("Cookie"));
  EXPECT_FALSE(sent.HasHeader("X-CSRF-Token"));
  EXPECT_FALSE(sent.HasHeader("X-Hop")) << "named in Connection: hop-by-hop";
  EXPECT_FALSE(sent.HasHeader("User-Agent"));
}

// Shows how the configured address and the incoming query combine: paths get a closing slash, an
// empty path becomes "/", and two queries are joined with "&", the configured one first.
TEST_F(ProxyProviderTest, TargetPathAndQueryJoin) {
  struct Case {
    std::string target_suffix;  // after the stub's address
    std::string incoming_query;
    std::string sent;
  };
  for (const auto& c : {
           Case{"", "", "/"},
           Case{"/check/", "", "/check/"},
           Case{"/check?v=1", "lang=en", "/check/?v=1&lang=en"},
           Case{"?v=1", "", "/?v=1"},
       }) {
    // Each case counts exactly one request, so those of the case before must go.
    upstream_.ClearRequests();
    auto r = LoginRequest();
    r.raw_query = c.incoming_query;
    // Attempt sets an answer for "/check/" only; this one serves the cases whose target is "/".
    upstream_.SetResponse({.body = "ok"});
    Attempt({{"TargetHost", upstream_.url() + c.target_suffix}}, {.body = "ok"}, r);
    auto requests = upstream_.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.target_suffix;
    EXPECT_EQ(requests[0].target, c.sent) << c.target_suffix;
  }
}

// Each case names the log text its refusal must leave, which tells apart failures that look the
// same to the browser. The last case breaks both OKCode and OKRegex and expects the OKCode
// message, which pins the order of the checks.
TEST_F(ProxyProviderTest, StatusBodyAndRegexChecks) {
  const std::string body = "{\"ok\":true}";
  struct Case {
    const char* name;
    record::Json config;
    CannedResponse answer;
    const char* logged;  // empty: the sign-in passes
  };
  // A free port has no listener, so the connection is refused and the provider sees status 502.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
  for (const auto& c : {
           Case{"302 passes without OKCode", {}, {.status = 302}, ""},
           Case{"302 against OKCode 200",
                {{"OKCode", 200}},
                {.status = 302},
                "Code was: 302 expected: 200"},
           Case{"upstream refuses", {}, {.status = 403}, "Code was: 403"},
           Case{"upstream unreachable", {{"TargetHost", closed}}, {}, "Code was: 502"},
           Case{"bare word target", {{"TargetHost", "checker"}}, {}, "Code was: 502"},
           Case{"no URL at all", {{"TargetHost", "http://a b"}}, {}, "Failed to parse target URL"},
           Case{"exact body", {{"OKResponse", base64::StdEncode(body)}}, {.body = body}, ""},
           Case{"body with a trailing line break",
                {{"OKResponse", base64::StdEncode(body)}},
                {.body = body + "\n"},
                "Response was: '"},
           Case{"regex anywhere", {{"OKRegex", "\"ok\":\\s*true"}}, {.body = "x" + body + "y"}, ""},
           Case{"regex not found", {{"OKRegex", "^denied"}}, {.body = body}, "Regex not found"},
           Case{"regex does not compile",
                {{"OKRegex", "(unclosed"}},
                {.body = body},
                "Regex failure"},
           Case{"checks in order",
                {{"OKCode", 201}, {"OKRegex", "nope"}},
                {.body = body},
                "Code was: 200 expected: 201"},
       }) {
    // A new capture per case keeps an earlier case's message from satisfying this one.
    test_support::CapturedEntries log(log::Get());
    handler_->users.clear();
    Attempt(c.config, c.answer);
    // An empty `logged` marks a case that must pass and hand over exactly one user.
    if (*c.logged == 0) {
      EXPECT_EQ(w_.Body(), "signed in") << c.name << ":\n" << log.AllText();
      EXPECT_EQ(handler_->users.size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(Refused()) << c.name << ": " << w_.Status() << " " << w_.Body();
      // A refused attempt must not reach the identity handler at all.
      EXPECT_TRUE(handler_->users.empty()) << c.name;
      EXPECT_NE(log.AllText().find(c.logged), std::string::npos) << c.name << ":\n"
                                                                 << log.AllText();
    }
  }
}

// Uses the two encoded lengths on either side of the limit: padded base64 grows in steps of 4, so
// after 20 characters, logged whole, comes 24, cut to 20 and "...".
TEST_F(ProxyProviderTest, MismatchedBodyIsLoggedWholeUpTo21Characters) {
  // 15 bytes encode to 20 characters, 16 bytes to 24.
  const std::string short_body(15, 'a'), long_body(16, 'b');
  for (const auto& [body, shown] :
       {std::pair{short_body, base64::StdEncode(short_body)},
        std::pair{long_body, base64::StdEncode(long_body).substr(0, 20) + "..."}}) {
    test_support::CapturedEntries log(log::Get());
    // The expected text is the encoding of another body, so both attempts fail at OKResponse and
    // write the entry under test.
    Attempt({{"OKResponse", "ZXhwZWN0ZWQ="}}, {.body = body});
    EXPECT_EQ(log.Count("Response was: '" + shown + "' expected: 'ZXhwZWN0ZWQ='"), 1)
        << log.AllText();
  }
}

// Covers where the user name and token come from and which source wins. The body's name beats the
// header's, the header's beats the random one, and a path that leads to a number or an object
// changes nothing.
TEST_F(ProxyProviderTest, UserNameAndTokenSources) {
  // Holds a string, a number and an object at different paths, so one body serves both the found
  // and the wrong-type cases.
  const std::string json = R"({"data":{"token":"tok-1","user":{"name":"from-body","id":7}}})";
  struct Case {
    const char* name;
    record::Json config;
    std::string body;
    bool basic_header;
    std::string user;  // "random": 12 letters
    std::string token;
  };
  for (const auto& c : {
           Case{"nothing configured", {}, json, true, "random", ""},
           Case{"header", {{"ExrtactUserNameFromBasicAuthHeader", true}}, json, true, "dora", ""},
           Case{"header wanted, none sent, body path",
                {{"ExrtactUserNameFromBasicAuthHeader", true},
                 {"ResponseIsJson", true},
                 {"UsernameField", "data.user.name"}},
                json,
                false,
                "from-body",
                ""},
           Case{"body overrides header",
                {{"ExrtactUserNameFromBasicAuthHeader", true},
                 {"ResponseIsJson", true},
                 {"UsernameField", "data.user.name"},
                 {"AccessTokenField", "data.token"}},
                json,
                true,
                "from-body",
                "tok-1"},
           Case{"number at the path keeps the header name",
                {{"ExrtactUserNameFromBasicAuthHeader", true},
                 {"ResponseIsJson", true},
                 {"UsernameField", "data.user.id"},
                 {"AccessTokenField", "data.user"}},
                json,
                true,
                "dora",
                ""},
           Case{"body not JSON",
                {{"ResponseIsJson", true}, {"UsernameField", "a"}, {"AccessTokenField", "b"}},
                "plain text",
                true,
                "random",
                ""},
       }) {
    // The handler is shared by all cases, so its users are cleared to make index 0 belong to this
    // one.
    handler_->users.clear();
    auto r = LoginRequest();
    // Without the header the random name stands until the body's path replaces it.
    if (!c.basic_header) r.headers.Del("Authorization");
    Attempt(c.config, {.body = c.body}, r);
    ASSERT_EQ(handler_->users.size(), 1u) << c.name << ":\n" << log_.AllText();
    const auto& u = handler_->users[0];
    // A random name cannot be compared by value, so its length and its letters are checked
    // instead.
    if (c.user == "random") {
      EXPECT_EQ(u.UserID.size(), 12u) << c.name;
      EXPECT_TRUE(std::all_of(u.UserID.begin(), u.UserID.end(), ::isalpha)) << c.name;
    } else {
      EXPECT_EQ(u.UserID, c.user) << c.name;
    }
    EXPECT_EQ(u.AccessToken, c.token) << c.name;
    EXPECT_EQ(u.Provider, "ProxyProvider");
  }
  // The fixture's capture spans every case, including the one that hands over "tok-1", so the
  // token may not appear in any entry.
  EXPECT_EQ(log_.AllText().find("tok-1"), std::string::npos) << "token logged";
  // Only the last case asks for JSON and gets plain text, hence a single warning.
  EXPECT_EQ(log_.Count("Parsing for access token field failed"), 1);
}

}  // namespace
}  // namespace orv::identitybroker::providers
