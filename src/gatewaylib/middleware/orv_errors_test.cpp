/*
 * Checks the named error table from building to outcome: the built-in ids, an override that takes
 * effect, an unknown id that is dropped, and the 500 for a missing row.
 */
#include "gatewaylib/middleware/orv_errors.hpp"

#include <gtest/gtest.h>
#include "tests/support/gatewaylib/outcome_code.hpp"

namespace orv::gatewaylib::middleware {
namespace {

using test_support::CaseCode;

TEST(OrvErrors, TheStartUpRowsWithOverridesAndTheirOutcomes) {
  auto table = BuildOrvErrors({});
  // The table is an ordered map, so the ids come out sorted, not in the order they were written:
  // "malformed" comes before "missing".
  std::vector<std::string> ids;
  for (const auto& [id, row] : table) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"auth.auth_field_missing", "auth.key_not_found",
                                           "oauth.auth_field_malformed", "oauth.auth_field_missing",
                                           "oauth.client_deleted", "oauth.key_not_found"}));

  auto overridden =
      BuildOrvErrors({{"auth.key_not_found", {"Go away", 401}}, {"no.such_id", {"ignored", 418}}});
  EXPECT_EQ(overridden.count("no.such_id"), 0u);
  InstallOrvErrors(std::move(overridden));

  struct Case {
    std::string id;
    int want_code;
    std::string want_message;
  };
  // One overridden row, two built-in rows that must survive the override, and the id that was left
  // out of the table.
  for (const auto& c : std::vector<Case>{
           {"auth.key_not_found", 401, "Go away"},
           {"oauth.client_deleted", 403, "Key not authorised. OAuth client access was revoked"},
           {"auth.auth_field_missing", 401, "Authorization field missing"},
           {"no.such_id", 500, "Internal Server Error"},
       }) {
    Outcome outcome = FailWithOrvError(c.id);
    EXPECT_EQ(CaseCode(outcome), c.want_code) << c.id;
    EXPECT_EQ(outcome.error.value_or("<none>"), c.want_message) << c.id;
  }
  // The table is shared by the whole process, so the test puts back the empty one for tests that
  // run after it.
  InstallOrvErrors({});
  EXPECT_TRUE(OrvErrors()->empty());
}

}  // namespace
}  // namespace orv::gatewaylib::middleware
