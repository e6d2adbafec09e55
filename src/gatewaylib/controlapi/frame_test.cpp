/*
 * Checks the control API from the outside, sending requests through the fixture and comparing
 * status, body and headers, and checks the client certificate guard on its own with made-up peers.
 * The cases pin down the order of the steps: path cleaning, then the secret, then the certificate,
 * then the routes. They also pin down which row answers when several match a path. Tests that need
 * other settings call Configure before their first request. The last test records instrumentation
 * events in a sink of its own and compares their exact sequence.
 */
#include <gtest/gtest.h>

#include "gatewaylib/controlapi/guards.hpp"
#include "gatewaylib/controlapi/reply.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Fixture = test_support::ControlApiFixture;
// The newline belongs to the expected body, as the JSON replies compared here end with one.
constexpr std::string_view kDenied =
    R"({"status":"error","message":"Attempted administrative access with invalid or missing key!"})"
    "\n";

class ControlFrame : public Fixture {};

// An unknown path without the secret gets 403 and not 404, because the secret is checked before
// any route is looked up. The two kinds of redirect differ: path cleaning runs before the prefix
// is cut, so "/orv//keys/" goes to "/orv/keys/", while the bare prefix is answered by Dispatch
// after the cut and goes to "/". GET on "/orv/keys/preview" and "/orv/keys/create" passes over the
// POST rows and looks for keys of those names.
TEST_F(ControlFrame, GuardsPathsAndMethods) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool with_secret;
    int status;
    std::string body;      // exact, when set
    std::string location;  // for 301
  } cases[] = {
      {"no secret header", "GET", "/orv/keys", {}, false, 403, std::string(kDenied), ""},
      {"wrong secret",
       "GET",
       "/orv/keys",
       {{"X-Orv-Authorization", "nope"}},
       false,
       403,
       std::string(kDenied),
       ""},
      {"secret with a longer tail",
       "GET",
       "/orv/keys",
       {{"X-Orv-Authorization", "test-secretx"}},
       false,
       403,
       std::string(kDenied),
       ""},
      {"unknown path with a wrong secret",
       "GET",
       "/orv/nothing",
       {},
       false,
       403,
       std::string(kDenied),
       ""},
      {"unknown path", "GET", "/orv/nothing", {}, true, 404, "Not Found", ""},
      {"the prefix alone", "GET", "/orv/", {}, true, 301, "", "/"},
      {"the prefix alone keeps the query", "GET", "/orv/?a=1", {}, true, 301, "", "/?a=1"},
      {"doubled slash", "GET", "/orv//keys/?x=1", {}, true, 301, "", "/orv/keys/?x=1"},
      {"dot segment", "GET", "/orv/keys/../apis", {}, true, 301, "", "/orv/apis"},
      {"trailing slash", "GET", "/orv/keys/", {}, true, 200, "{\"keys\":[]}\n", ""},
      {"no trailing slash", "GET", "/orv/keys", {}, true, 200, "{\"keys\":[]}\n", ""},
      {"preview read is the key route",
       "GET",
       "/orv/keys/preview",
       {},
       true,
       404,
       "{\"status\":\"error\",\"message\":\"Key not found\"}\n",
       ""},
      {"other method on a known path",
       "PATCH",
       "/orv/keys",
       {},
       true,
       405,
       "{\"status\":\"error\",\"message\":\"Method not supported\"}\n",
       ""},
      {"create admits POST only",
       "GET",
       "/orv/keys/create",
       {},
       true,
       404,
       "{\"status\":\"error\",\"message\":\"Key not found\"}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call(c.method, c.target, "", {c.headers, c.with_secret});
    EXPECT_EQ(r.Status(), c.status);
    // Redirect cases leave the body empty and are judged by status and Location alone.
    if (!c.body.empty()) {
      EXPECT_EQ(r.Body(), c.body);
    }
    if (c.status == 301) {
      EXPECT_EQ(r.Header().Get("Location"), c.location);
    }
    // Refusals by the guards and the 405 are JSON, unlike the 404 for an unknown path, whose body
    // is the plain "Not Found".
    if (c.status == 403 || c.status == 405) {
      EXPECT_EQ(r.Header().Get("Content-Type"), "application/json");
    }
  }
}

// Sending a blank header must not count as a match with a blank configured secret.
TEST_F(ControlFrame, AnEmptySecretRefusesEveryRequest) {
  Configure([](config::Config& c) { c.Secret = ""; });
  for (bool with_header : {false, true}) {
    auto r = Call("GET", "/orv/keys", "", {{{"X-Orv-Authorization", ""}}, false});
    // The second pass replaces the first reply with one to a request carrying the fixture's own
    // secret, so each pass checks one way of asking.
    if (with_header) r = Call("GET", "/orv/keys", "", {{}, true});
    EXPECT_EQ(r.Status(), 403);
    EXPECT_EQ(r.Body(), kDenied);
  }
}

// The first call carries the right secret and gets as far as the certificate guard, which refuses
// it for lacking TLS.
TEST_F(ControlFrame, MutualTlsRefusesPlainRequestsAfterTheSecret) {
  Configure([](config::Config& c) {
    c.Security.ControlAPIUseMutualTLS = true;
    c.Security.Certificates.ControlAPI = {"abc"};
  });
  auto plain = Call("GET", "/orv/keys");
  EXPECT_EQ(plain.Status(), 403);
  EXPECT_EQ(plain.Body(), "{\"status\":\"error\",\"message\":\"TLS not enabled\"}\n");
  // With both the secret and TLS wrong, the secret's refusal is the one seen, which fixes the
  // order of the two guards.
  auto wrong_secret = Call("GET", "/orv/keys", "", {{{"X-Orv-Authorization", "x"}}, false});
  EXPECT_EQ(wrong_secret.Body(), kDenied);
}

// With fewer rows mounted, some paths do not vanish but fall to a more general row that is still
// there, so the expected answers are a mix of 200, 404 and 405.
TEST_F(ControlFrame, RpcNodesMountTheMinimalTable) {
  Configure([](config::Config& c) {
    c.AuthOverride.ForceAuthProvider = true;
    c.AuthOverride.AuthProvider.StorageEngine = "rpc";
    c.AllowMasterKeys = true;
  });
  // Key creation falls to the key route: a key named "create" written by POST.
  auto created = Call("POST", "/orv/keys/create", R"({"org_id":"o1"})");
  // Stops the test on failure, since the lines below read fields of the JSON body.
  ASSERT_EQ(created.Status(), 200) << created.Body();
  EXPECT_EQ(Body(created)["action"], "added");
  EXPECT_TRUE(Body(created)["key"].get<std::string>().ends_with("create"));
  // Organisation keys are not served.
  EXPECT_EQ(Call("GET", "/orv/org/keys").Status(), 404);
  // The remaining key route takes a single segment as the name, so "policy/h1" does not fit it and
  // the answer is 404.
  EXPECT_EQ(Call("POST", "/orv/keys/policy/h1", "{}").Status(), 404);
  // The client route of the API named "apis" answers for the OAuth-app listing.
  EXPECT_EQ(Body(Call("GET", "/orv/oauth/clients/apis/x?orgID=o1"))["message"],
            "OAuth Client ID not found");
  // The row for PUT is left out on such a node, but the GET and DELETE row still matches the path,
  // which makes this 405 and not 404.
  EXPECT_EQ(Call("PUT", "/orv/oauth/clients/a/b", "{}").Status(), 405);
}

// Presence of the parameter decides, not its value: "orgID=" selects the listing, which is empty
// here. Without it that row is passed over and "/oauth/clients/{apiID}/{keyName}" answers, with
// "apis" as the API and "x" as the client.
TEST_F(ControlFrame, TheOAuthAppListingNeedsItsQueryParameter) {
  EXPECT_EQ(Call("GET", "/orv/oauth/clients/apis/x?orgID=").Body(), "[]\n");
  EXPECT_EQ(Body(Call("GET", "/orv/oauth/clients/apis/x"))["message"], "OAuth Client ID not found");
}

TEST_F(ControlFrame, NoProfilingRoutesEvenWhenAskedFor) {
  Configure([](config::Config& c) {
    c.HTTPProfile = true;
    c.ControlAPIHostname = "control.local";
  });
  // The capture must exist before the first call, because the messages are logged while the API is
  // being loaded.
  test_support::LogCapture log;
  auto r = Call("GET", "/orv/keys");  // mounts
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(log.Count("HTTP profiling is not available"), 1);
  EXPECT_EQ(log.Count("Control API hostname set: control.local"), 1);
  // "/debug" is a route for that exact path, so deeper paths do not fall to it.
  EXPECT_EQ(Call("GET", "/orv/debug/pprof/profile").Status(), 404);
}

TEST_F(ControlFrame, ClientCertificatesMustBeListedWithoutPrivateKey) {
  namespace pki = test_support::pki;
  auto services = Services();
  auto listed_key = pki::NewEcKey();
  auto listed = pki::NewCertificate({.common_name = "listed"}, listed_key.get());
  auto with_key_key = pki::NewEcKey();
  auto with_key = pki::NewCertificate({.common_name = "with-key"}, with_key_key.get());
  auto stranger_key = pki::NewEcKey();
  auto stranger = pki::NewCertificate({.common_name = "stranger"}, stranger_key.get());
  // Stored as a bare certificate, the form the guard accepts; the next one is stored together with
  // its private key.
  auto listed_id = services.certs->Add(pki::CertificatePem(listed.get()), "");
  auto with_key_id = services.certs->Add(
      pki::CertificatePem(with_key.get()) + pki::Pkcs8Pem(with_key_key.get()), "");
  // Both IDs are dereferenced below, so a failed Add has to end the test here.
  ASSERT_TRUE(listed_id && with_key_id);
  Configure([&](config::Config& c) {
    c.Security.ControlAPIUseMutualTLS = true;
    // The last ID is one this test did not store; the listed certificate must pass in spite of it.
    c.Security.Certificates.ControlAPI = {*listed_id, *with_key_id, "00ff"};
  });

  int passed = 0;
  certs::PeerTls peer;
  // The last argument replaces PeerOf, so each case can present its certificates without a real
  // TLS connection. Both lambdas refer to the local variables, which the loop sets anew before
  // each call.
  auto guard = ControlAPICheckClientCertificate(
      "/gateway/client", services.certs,
      [&](platform::http::Request&, platform::http::Response&) { ++passed; },
      [&](const platform::http::Request&) { return peer; });
  // A certificate stored with its key is refused with the same text as a stranger's, even though
  // its ID is on the list. The hash in that text is taken over the certificate's DER bytes.
  struct Case {
    std::string name;
    certs::PeerTls peer;
    std::string refusal;  // empty: passes
  } cases[] = {
      {"plain", {false, {}}, "TLS not enabled"},
      {"no certificate", {true, {}}, "Client TLS certificate is required"},
      {"listed", {true, {pki::Der(listed.get())}}, ""},
      {"stored with its key",
       {true, {pki::Der(with_key.get())}},
       "Certificate with SHA256 " + secure::Sha256Hex(pki::Der(with_key.get())) + " not allowed"},
      {"not on the list",
       {true, {pki::Der(stranger.get())}},
       "Certificate with SHA256 " + secure::Sha256Hex(pki::Der(stranger.get())) + " not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer = c.peer;
    passed = 0;
    platform::http::Request request;
    platform::http::Response response;
    guard(request, response);
    // Counts the calls of the next step: exactly one on success, none after a refusal.
    EXPECT_EQ(passed, c.refusal.empty() ? 1 : 0);
    if (!c.refusal.empty()) {
      EXPECT_EQ(response.Status(), 403);
      EXPECT_EQ(Body(response)["message"], c.refusal);
    }
  }
}

// Counts the events a sink receives, by job and event name.
class CountingSink : public instrument::Sink {
 public:
  void EmitComplete(std::string_view job, instrument::CompletionStatus, std::int64_t,
                    instrument::KeyValues) override {
    Add(std::string(job) + ":complete");
  }
  // Keeps two of the values and drops the rest, so the comparison does not depend on the address,
  // URL or size. They appear in the order they were emitted, method before endpoint.
  void EmitEvent(std::string_view job, std::string_view event, instrument::KeyValues kvs) override {
    std::string seen = std::string(job) + ":" + std::string(event);
    for (const auto& [k, v] : kvs) {
      if (k == "endpoint" || k == "method") seen += " " + std::string(k) + "=" + std::string(v);
    }
    Add(seen);
  }
  void EmitEventErr(std::string_view, std::string_view, std::string_view,
                    instrument::KeyValues) override {}
  void EmitGauge(std::string_view, std::string_view, double, instrument::KeyValues) override {}
  void EmitTiming(std::string_view, std::string_view, std::int64_t,
                  instrument::KeyValues) override {}
  // Hands over the recorded events and leaves the list empty.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  void Add(std::string s) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
  }
  // Guards seen_, so that events may arrive from several threads.
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(ControlFrame, CallsAndErrorsAreInstrumented) {
  CountingSink sink;
  ASSERT_TRUE(Instrumentation().AddSink(&sink));
  Call("GET", "/orv/keys/");
  Call("GET", "/orv/keys/missing");
  Call("GET", "/orv/keys", "", {{}, false});
  // The sink is a local object, so it must be unregistered before it goes out of scope.
  Instrumentation().RemoveSink(&sink);
  // The endpoint is "/keys" for a request to "/orv/keys/", as the prefix and the slash are gone by
  // then. The 404 comes before its own "called" event because the instrumentation reports after
  // the handler returns. The 403 has no "SystemAPICall" at all, having been refused further out.
  EXPECT_EQ(sink.Take(),
            (std::vector<std::string>{"SystemAPICall:called method=GET endpoint=/keys",
                                      "SystemAPICall:complete", "SystemAPIError:404",
                                      "SystemAPICall:called method=GET endpoint=/keys/missing",
                                      "SystemAPICall:complete", "SystemAPIError:403"}));
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
