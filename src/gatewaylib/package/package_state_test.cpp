/*
 * Tests what start-up leaves behind: the named errors, an updater that has not started and a
 * temporary folder tied to the state's lifetime. The error table is shared by the whole process,
 * so what one test installs is visible to the next unless it is put back.
 */
#include "gatewaylib/package/package_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gatewaylib/middleware/orv_errors.hpp"
#include "gatewaylib/session/session_manager.hpp"

namespace orv::gatewaylib::package {
namespace {

std::set<std::string> ErrorIds() {
  std::set<std::string> ids;
  for (const auto& [id, row] : *middleware::OrvErrors()) ids.insert(id);
  return ids;
}

TEST(PackageState, MakesTheNamedErrorsAnIdleUpdaterAndAFolderRemovedWithIt) {
  auto state = PackageState::Init();
  EXPECT_EQ(ErrorIds(),
            (std::set<std::string>{"auth.auth_field_missing", "auth.key_not_found",
                                   "oauth.auth_field_missing", "oauth.auth_field_malformed",
                                   "oauth.key_not_found", "oauth.client_deleted"}));
  EXPECT_EQ(middleware::OrvErrors()->at("auth.key_not_found").Code, 403);
  // Made, but no writer runs in a process that never writes sessions in the background.
  EXPECT_FALSE(session::ProcessSessionUpdater()->started());

  // The path is copied because the state that owns it is destroyed before the last check.
  const auto folder = state->temp_dir();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.filename().string().starts_with("orv-middleware-path"));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  state.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(PackageState, KeepsTheNamedErrorsANodeInstalled) {
  // Both the text and the code differ from the built-in row, so a table rebuilt by Init would
  // show.
  middleware::InstallOrvErrors(middleware::BuildOrvErrors({{"auth.key_not_found", {"No", 401}}}));
  auto state = PackageState::Init();
  EXPECT_EQ(middleware::OrvErrors()->at("auth.key_not_found").Message, "No");
  // Leaves the table empty, so a later Init in this process installs the built-in errors again.
  middleware::InstallOrvErrors({});
}

}  // namespace
}  // namespace orv::gatewaylib::package
