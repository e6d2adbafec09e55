// What the portal admin API leaves in the audit log: the change of each write, never a
// password, hash, secret or new key, and no change pairing two different documents.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "tests/support/portal_admin_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using record::Json;
using test_support::CannedResponse;
using test_support::PortalAdminServer;

// Made before the server, which is told the log's path.
struct AuditFolder {
  test_support::TempDir audit_dir_;
};

// Runs the portal admin server with a JSON audit log in a temporary folder. Bases are constructed
// in the order they are listed, so the folder exists when the configuration callback reads its
// path, and it is removed after the server has gone. Swapping the two bases would break both.
class PortalAdminAudit : private AuditFolder, public PortalAdminServer {
 protected:
  PortalAdminAudit()
      : PortalAdminServer([this](config::Config& c) {
          c.Audit.Enabled = true;
          c.Audit.Format = "json";
          c.Audit.Path = audit_dir_.path() + "/audit.log";
        }) {}
  std::string AuditText() {
    // A log that cannot be opened reads as an empty string, which the tests see as having no
    // entries.
    std::ifstream in(audit_dir_.path() + "/audit.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The "diff" of the audit entries of an action, in order.
  std::vector<std::string> Diffs(const std::string& action) {
    std::vector<std::string> out;
    std::istringstream lines(AuditText());
    for (std::string line; std::getline(lines, line);) {
      auto entry = record::ParseJson(line);
      // Lines that are not JSON or belong to another action are passed over. An entry without a
      // diff still adds an empty string, so the size of the result is the number of entries for
      // the action.
      if (!entry || entry->value("action", "") != action) continue;
      out.push_back(entry->contains("diff") ? record::DumpJson((*entry)["diff"]) : "");
    }
    return out;
  }
};

TEST_F(PortalAdminAudit, ChangesAreRecordedWithoutSecrets) {
  gateway_.SetResponse(CannedResponse{.body = R"({"key":"k-brand-new","status":"ok"})"});
  const std::string page = Api("POST", "/portal/pages", R"({"title":"Home"})").Message();
  const std::string theirs =
      As(other_token_, "POST", "/portal/pages", R"({"title":"T"})").Message();
  EXPECT_EQ(Api("PUT", "/portal/pages/" + page, R"({"title":"Start"})").status, 200);
  // The body names the other organisation's page while the path names ours. The request is refused
  // but still leaves an audit entry, which is why two diffs are expected below, and the second
  // must not show the refused title.
  EXPECT_EQ(Api("PUT", "/portal/pages/" + page, R"({"id":")" + theirs + R"(","title":"X"})").status,
            400);
  auto page_diffs = Diffs("Update Portal Page");
  ASSERT_EQ(page_diffs.size(), 2u);
  EXPECT_NE(page_diffs[0].find("Start"), std::string::npos) << page_diffs[0];
  EXPECT_EQ(page_diffs[1].find("X"), std::string::npos) << page_diffs[1];

  const std::string dev =
      Api("POST", "/portal/developers", R"({"email":"sam@acme.test","password":"pw-in-clear"})")
          .Message();
  ASSERT_EQ(dev.size(), 24u);
  EXPECT_EQ(
      Api("POST", "/portal/developers/password/" + dev, R"({"password":"pw-changed-1"})").status,
      200);
  const std::string policy = StorePolicy(org_, "Gold");
  // A configuration is created by its first read, so the reads come before the key request is
  // posted.
  ASSERT_EQ(Api("GET", "/portal/configuration").status, 200);
  ASSERT_EQ(Api("GET", "/portal/catalogue").status, 200);
  auto request = Api("POST", "/portal/requests",
                     R"({"by_user":")" + dev + R"(","apply_policies":[")" + policy +
                         R"("],"version":"v2","jwt_secret":"jwt-in-clear"})");
  ASSERT_EQ(request.status, 200) << request.body;
  // The key in this reply is the one the gateway stub was told to return at the top of the test,
  // so its text is known when the log is searched.
  auto granted =
      Api("POST", "/portal/developers/" + dev + "/keys", R"({"policy_id":")" + policy + R"("})");
  ASSERT_EQ(granted.json.value("RawKey", ""), "k-brand-new") << granted.body;

  // The entries must exist, or the search for secrets below would pass on a log that recorded
  // nothing.
  EXPECT_EQ(Diffs("Create Developer").size(), 1u);
  EXPECT_EQ(Diffs("Add Subscription To Developer").size(), 1u);
  const std::string text = AuditText();
  // Most of these are values sent or returned above. "$2a$" is the prefix of a bcrypt hash, which
  // catches a stored hash being logged in place of the clear password.
  for (const std::string secret :
       {"pw-in-clear", "pw-changed-1", "$2a$", "jwt-in-clear", "k-brand-new"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace orv
