// The OAuth grants of a node driven end to end by a real OAuth 2.0 client library (Debian's
// python3-oauthlib with requests-oauthlib): code, refresh, implicit, password and client
// credentials, each token then used as a bearer key.
#include <gtest/gtest.h>

#include <sstream>

#include "lib/secure/bcrypt.hpp"
#include "tests/support/gateway_host/oauth_host_fixture.hpp"
#include "tests/support/program.hpp"

namespace orv::test_support {
namespace {

TEST_F(OAuthHost, AnOAuthClientLibraryRunsEveryFlow) {
  gatewaylib::user::SessionState alice;
  alice.OrgID = "org1";
  alice.AccessRights["oa"].APIID = "oa";
  alice.AccessRights["oa"].Versions = {"Default"};
  alice.BasicAuthData = {
      .User = "alice", .Password = *secure::BcryptHash("pw", 4), .Hash = "bcrypt"};
  ASSERT_TRUE(keys_->UpdateSession("org1alice", alice, 0, false));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);

  auto run =
      test::RunProgram("/usr/bin/python3", {ORV_OAUTH_FLOWS, host.url() + "/oa/", "test-secret"},
                       {{"http_proxy", ""}, {"HTTP_PROXY", ""}, {"no_proxy", "*"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::map<std::string, std::string> tokens;
  std::istringstream lines(run.out);
  for (std::string flow, token; lines >> flow >> token;) tokens[flow] = token;
  EXPECT_EQ(tokens.size(), 5u) << run.out;
  for (const auto& [flow, token] : tokens) {
    EXPECT_EQ(Redis({"EXISTS", "apikey-" + gatewaylib::storage::HashKey(token)}),
              flow == "code" ? "0" : "1")  // the code's token was replaced by the refresh
        << flow;
  }
  // The password grant's token is remembered in the user's session.
  auto stored = record::ParseJsonOrThrow(
      Redis({"GET", "apikey-" + gatewaylib::storage::HashKey("org1alice")}));
  EXPECT_EQ(stored["oauth_keys"]["c1"], tokens["password"]);
}

}  // namespace
}  // namespace orv::test_support
