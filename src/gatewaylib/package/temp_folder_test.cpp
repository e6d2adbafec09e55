/*
 * Tests that temporary folders are distinct, vanish with their objects and may fail to be made
 * without an exception. The failure is provoked by pointing TMPDIR at a missing folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gatewaylib/package/temp_folder.hpp"

namespace orv::gatewaylib::package {
namespace {

// Sets TMPDIR for the test's lifetime.
class TmpDir {
 public:
  explicit TmpDir(const std::string& value) {
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpDir() {
    if (was_) {
      ::setenv("TMPDIR", was_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when the variable was not set at all, which is restored by unsetting it, not by setting
  // an empty value.
  std::optional<std::string> was_;
};

TEST(TempFolder, EachStartHasItsOwnAndAMissingTemporaryFolderIsNoFailure) {
  std::filesystem::path first_path;
  {
    // Both exist at once, so their names must differ.
    TempFolder first, second;
    ASSERT_FALSE(first.path().empty());
    EXPECT_NE(first.path(), second.path());
    EXPECT_TRUE(first.path().filename().string().starts_with("orv-middleware-path"));
    EXPECT_TRUE(std::filesystem::is_directory(first.path()));
    first_path = first.path();
  }
  EXPECT_FALSE(std::filesystem::exists(first_path));

  TmpDir missing("/nonexistent/orv-tmp");
  TempFolder none;
  EXPECT_TRUE(none.path().empty());
}

}  // namespace
}  // namespace orv::gatewaylib::package
