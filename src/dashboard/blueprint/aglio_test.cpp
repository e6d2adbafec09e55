#include "dashboard/blueprint/aglio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/log_capture.hpp"

namespace orv::dashboard::blueprint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A directory with a stand-in "aglio" on the search path and an empty TMPDIR.
class Aglio : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("aglio-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(tmp());
    old_path_ = std::getenv("PATH");
    const char* tmpdir = std::getenv("TMPDIR");
    old_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  fs::path tmp() const { return root_ / "tmp"; }
  void StandIn(const std::string& body) {
    auto script = root_ / "bin" / "aglio";
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
  }
  bool TmpIsEmpty() const { return fs::is_empty(tmp()); }

  fs::path root_;
  std::string old_path_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(Aglio, RendersInAFolderOfItsOwnAndRemovesIt) {
  // Records its arguments, where it runs and what lies there, and writes the page from the
  // blueprint it was given.
  StandIn("echo \"$@\" > " + (root_ / "args").string() + "\npwd > " + (root_ / "cwd").string() +
          "\nls -A > " + (root_ / "listing").string() +
          "\n{ echo '<html>'; cat \"$4\"; echo '</html>'; } > \"$6\"\necho noise\n");
  test_support::LogCapture log;
  auto page = GenerateFromAglio("# Blueprint", AglioSettings{.home_dir = "/srv/orv"});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(*page, "<html>\n# Blueprint</html>\n");

  std::string args = ReadText(root_ / "args");
  std::istringstream words(args);
  std::vector<std::string> argv{std::istream_iterator<std::string>(words), {}};
  ASSERT_EQ(argv.size(), 6u) << args;
  EXPECT_EQ(argv[0], "-t");
  EXPECT_EQ(argv[1], "/srv/orv/portal/jade/api_blueprint.jade");
  EXPECT_EQ(argv[2], "-i");
  EXPECT_EQ(argv[4], "-o");
  // Both files in one fresh folder below TMPDIR, where the command runs and finds nothing else.
  const fs::path folder = fs::path(argv[3]).parent_path();
  EXPECT_EQ(folder.parent_path(), tmp());
  EXPECT_EQ(folder.filename().string().size(), 32u);
  EXPECT_EQ(folder.filename().string().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fs::path(argv[5]).parent_path(), folder);
  EXPECT_NE(argv[3], argv[5]);
  EXPECT_EQ(ReadText(root_ / "cwd"), folder.string() + "\n");
  EXPECT_EQ(ReadText(root_ / "listing"), fs::path(argv[3]).filename().string() + "\n" +
                                             fs::path(argv[5]).filename().string() + "\n");
  EXPECT_TRUE(TmpIsEmpty());
  EXPECT_EQ(log.Count("Failed to cleanup"), 0);
}

// A renderer that honours include directives as the real one does, relative to the folder of
// its input; a secret beside TMPDIR stands for the server's own files.
TEST_F(Aglio, RefusesIncludeDirectivesBeforeRendering) {
  StandIn("touch " + (root_ / "ran").string() +
          "\ndir=$(dirname \"$4\")\n"
          "while IFS= read -r line; do case \"$line\" in\n"
          "  *'<!-- include('*) f=${line#*include(}; cat \"$dir/${f%%) -->*}\" ;;\n"
          "  *) printf '%s\\n' \"$line\" ;;\n"
          "esac; done < \"$4\" > \"$6\"\n");
  std::ofstream(root_ / "orv_analytics.conf") << "admin_secret=s3cret\n";
  for (const char* blueprint : {"# API\n<!-- include(../orv_analytics.conf) -->\n",
                                "# API\n<!-- include(../../orv_analytics.conf) -->\n",
                                "  <!--INCLUDE ( ../orv_analytics.conf ) -->"}) {
    auto page = GenerateFromAglio(blueprint, AglioSettings{.home_dir = "/h"});
    ASSERT_FALSE(page) << blueprint << " rendered as " << *page;
    EXPECT_TRUE(page.error().Is(ErrorKind::kInvalidArgument)) << page.error().message;
    EXPECT_EQ(page.error().message, kIncludeRefused);
  }
  EXPECT_FALSE(fs::exists(root_ / "ran"));
  EXPECT_TRUE(TmpIsEmpty());
  // The stand-in does include what it is given: a document without a directive renders.
  auto plain = GenerateFromAglio("# API\n", AglioSettings{.home_dir = "/h"});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, "# API\n");
}

TEST_F(Aglio, FailuresRemoveTheTemporaryFilesToo) {
  struct Case {
    const char* name;
    std::string script;  // "" = no stand-in on the path
    std::chrono::milliseconds limit;
    const char* error;
  } cases[] = {
      {"non-zero exit", "echo 'bad blueprint' >&2; exit 2\n", 10s, "exit status 2"},
      {"output removed", "rm \"$6\"\n", 10s, "open "},
      {"time limit", "sleep 30\n", 300ms, "killed after the time limit"},
      {"not installed", "", 10s, "executable file not found"},
  };
  for (const auto& c : cases) {
    fs::remove(root_ / "bin" / "aglio");
    if (!c.script.empty()) StandIn(c.script);
    // Without the stand-in the search path holds only its empty directory (an aglio may be
    // installed on this machine).
    const std::string path = std::getenv("PATH");
    if (c.script.empty()) ::setenv("PATH", (root_ / "bin").c_str(), 1);
    test_support::LogCapture log;
    auto page = GenerateFromAglio("x", AglioSettings{.home_dir = "/h", .time_limit = c.limit});
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(page) << c.name;
    EXPECT_NE(page.error().message.find(c.error), std::string::npos)
        << c.name << ": " << page.error().message;
    EXPECT_TRUE(TmpIsEmpty()) << c.name;
    if (std::string_view(c.name) == "non-zero exit") {
      EXPECT_EQ(log.Count("Executing aglio failed:"), 1);
      EXPECT_EQ(log.Count("bad blueprint"), 1);
    }
  }
}

// With aglio installed (scripts/setup), the shipped template renders a real blueprint, and a
// document that includes a file is refused.
TEST(AglioInstalled, RendersTheShippedTemplate) {
  if (std::system("command -v aglio >/dev/null 2>&1") != 0) GTEST_SKIP() << "aglio not installed";
  const std::string blueprint =
      "FORMAT: 1A\n# Orders API\n## Order [/orders/{id}]\n### Read [GET]\n"
      "+ Response 200 (application/json)\n\n        {\"id\": 1}\n";
  // The tests run in this folder; the shipped home is home/ at the top of the tree.
  const AglioSettings settings{.home_dir = fs::absolute("../../../home").string(),
                               .time_limit = 120s};
  auto page = GenerateFromAglio(blueprint, settings);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_NE(page->find("<title>Orders API</title>"), std::string::npos) << *page;
  EXPECT_NE(page->find("/orders/{id}"), std::string::npos) << *page;

  auto included = GenerateFromAglio(
      blueprint + "<!-- include(../../../../../../../../etc/hostname) -->\n", settings);
  ASSERT_FALSE(included);
  EXPECT_EQ(included.error().message, kIncludeRefused);
}

TEST(AglioFileNames, DefaultToTmp) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::optional<std::string> saved = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::setenv("TMPDIR", "", 1);
  std::string name = GenFileName();
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(fs::path(name).parent_path(), "/tmp");
  EXPECT_EQ(fs::path(name).filename().string().size(), 32u);
  EXPECT_NE(GenFileName(), GenFileName());
}

}  // namespace
}  // namespace orv::dashboard::blueprint
