/*
 * Checks the linter at two levels: RunLinter called directly on a configuration file in a
 * temporary directory, and the built program run with "lint" in a directory laid out like an
 * installation. The direct tests write a file, run the check against a small inline schema, then
 * compare the warnings, the rewritten text or the error. Because a successful run rewrites its
 * input, text that must be checked from a known state is written again before the next run.
 */
#include "cli/linter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/program.hpp"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and configuration path, so a file rewritten by one test is not
// seen by another.
class LinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char name[] = "/tmp/orv-lint-XXXXXX";
    dir_ = ::mkdtemp(name);
    conf_ = dir_ + "/orv_analytics.conf";
  }
  // Runs even when an ASSERT ends a test early, so the secret set in the environment does not
  // reach later tests in this process.
  void TearDown() override {
    ::unsetenv("ORV_DB_ADMINSECRET");
    fs::remove_all(dir_);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the linter opens it.
  void WriteConf(const std::string& text) { std::ofstream(conf_, std::ios::trunc) << text; }
  std::string ReadConf() const {
    std::ifstream in(conf_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  unsigned ConfMode() const {
    struct stat st {};
    ::stat(conf_.c_str(), &st);
    // The mask drops the file type bits, leaving just the permission bits to compare with 0600.
    return st.st_mode & 0777;
  }
  std::string dir_;
  std::string conf_;
};

TEST_F(LinterTest, ValidFileIsRewrittenInCanonicalFormWithItsOwnMembers) {
  // "Redis_Host" is matched without regard to case and comes back as "redis_host"; "unknown"
  // belongs to no field of the record and is dropped. The 0644 mode set next makes the 0600 check
  // below meaningful.
  WriteConf(R"({"Redis_Host": "h", "listen_port": 3000, "unknown": 1})");
  ::chmod(conf_.c_str(), 0644);
  auto warnings = RunLinter(R"({"properties":{"listen_port":{"type":"integer"}}})", conf_);
  ASSERT_TRUE(warnings) << warnings.error().message;
  EXPECT_TRUE(warnings->empty());
  EXPECT_EQ(ReadConf(), "{\n    \"listen_port\": 3000,\n    \"redis_host\": \"h\"\n}");
  EXPECT_EQ(ConfMode(), 0600u);
}

TEST_F(LinterTest, NestedMembersKeepTheFilesSelection) {
  // The members stand in the reverse of the record's order, and page_size holds its default. The
  // zero must survive because the file names it, while the other fields of security must not
  // appear.
  WriteConf(R"({"security": {"audit_log_path": "/x<y"}, "page_size": 0})");
  auto warnings = RunLinter("{}", conf_);
  ASSERT_TRUE(warnings);
  EXPECT_EQ(ReadConf(),
            "{\n    \"page_size\": 0,\n    \"security\": {\n        \"audit_log_path\": "
            "\"/x\\u003cy\"\n    }\n}");
}

TEST_F(LinterTest, EnvironmentSecretsAreNeverWritten) {
  ::setenv("ORV_DB_ADMINSECRET", "from-environment", 1);
  // The file has no admin_secret, so the environment's value must not show up in it. The second
  // file does have one, and its own value must be kept over the environment's.
  WriteConf(R"({"listen_port": 3000})");
  ASSERT_TRUE(RunLinter("{}", conf_));
  EXPECT_EQ(ReadConf().find("from-environment"), std::string::npos) << ReadConf();
  WriteConf(R"({"admin_secret": "from-file"})");
  ASSERT_TRUE(RunLinter("{}", conf_));
  EXPECT_EQ(ReadConf(), "{\n    \"admin_secret\": \"from-file\"\n}");
}

TEST_F(LinterTest, CustomFormatsAndTheirDescriptions) {
  const std::string schema =
      R"({"properties":{"home_dir":{"type":"string","format":"path"},)"
      R"("redis_host":{"type":"string","format":"host-no-port"},"listen_port":{"maximum":10}}})";
  struct Case {
    std::string conf;
    std::vector<std::string> warnings;
  };
  // A colon outside brackets is refused, so "::1" gives a warning and "[::1]" does not. In the
  // last case home_dir is a number: the type error is reported without a format error beside it,
  // and home_dir comes before listen_port although the file has them the other way round.
  for (const auto& c : std::vector<Case>{
           {R"({"home_dir": "/no/such/dir"})",
            {"home_dir: Path does not exist or is not accessible"}},
           {R"({"home_dir": "/tmp"})", {}},
           {R"({"home_dir": ""})", {}},
           {R"({"redis_host": "h:6379"})", {"redis_host: Address should be a host without port"}},
           {R"({"redis_host": "[::1]"})", {}},
           {R"({"redis_host": "::1"})", {"redis_host: Address should be a host without port"}},
           {R"({"redis_host": ""})", {}},
           {R"({"listen_port": 11, "home_dir": 5})",
            {"home_dir: Invalid type. Expected: string, given: integer",
             "listen_port: Must be less than or equal to 10"}},
       }) {
    WriteConf(c.conf);
    auto warnings = RunLinter(schema, conf_);
    ASSERT_TRUE(warnings) << c.conf << ": " << warnings.error().message;
    EXPECT_EQ(*warnings, c.warnings) << c.conf;
  }
}

TEST_F(LinterTest, FailuresLeaveTheFileAlone) {
  // Nothing has written the file yet, so the open fails, and the failed run must not create it.
  auto missing = RunLinter("{}", conf_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + conf_ + ": no such file or directory");
  EXPECT_FALSE(fs::exists(conf_));

  // Valid JSON, but not an object, so there are no members to check or rewrite.
  WriteConf("[1]");
  auto not_object = RunLinter("{}", conf_);
  ASSERT_FALSE(not_object);
  EXPECT_EQ(ReadConf(), "[1]");

  WriteConf(R"({"listen_port": 1})");
  // The misspelt type makes the schema itself invalid. The compact text checked below shows that
  // the failure came before any rewrite.
  auto bad_schema = RunLinter(R"({"type":"strnig"})", conf_);
  ASSERT_FALSE(bad_schema);
  EXPECT_EQ(bad_schema.error().message, "strnig is not a valid type -- ");
  EXPECT_EQ(ReadConf(), R"({"listen_port": 1})");
}

// The whole command, run as the program in a directory laid out like an installation.
TEST_F(LinterTest, CommandPrintsFindingsAndSucceeds) {
  fs::create_directories(dir_ + "/cli/linter");
  fs::create_directories(dir_ + "/schemas");
  fs::copy_file("../../home/cli/linter/schema.json", dir_ + "/cli/linter/schema.json");
  fs::copy_file("../../home/schemas/orv_config.json", dir_ + "/schemas/orv_config.json");
  fs::copy_file("../../home/orv_analytics.conf", conf_);

  auto clean = test::RunProgram(ORV_PROGRAM, {"lint"}, {}, dir_);
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "\nfound no issues in orv_analytics.conf\n");

  // The 15 characters replaced are exactly "home_dir": "." with its quotes and one space, the
  // spacing of the canonical form. If the text were absent, replace would throw on the npos
  // position.
  std::string text = ReadConf();
  text.replace(text.find("\"home_dir\": \".\""), 15, "\"home_dir\": \"/no/such/home\"");
  WriteConf(text);
  auto issues = test::RunProgram(ORV_PROGRAM, {"lint"}, {}, dir_);
  EXPECT_EQ(issues.status, 0) << issues.err;
  EXPECT_EQ(issues.out,
            "\nissues found in orv_analytics.conf:\n"
            "home_dir: Path does not exist or is not accessible\n");

  // Findings leave the exit status at 0, but a schema that cannot be read is a failure of the
  // command and gives 1.
  fs::remove(dir_ + "/cli/linter/schema.json");
  auto no_schema = test::RunProgram(ORV_PROGRAM, {"lint"}, {}, dir_);
  EXPECT_EQ(no_schema.status, 1);
  EXPECT_NE(no_schema.err.find("open cli/linter/schema.json: no such file or directory"),
            std::string::npos)
      << no_schema.err;
}

}  // namespace
}  // namespace orv::cli
