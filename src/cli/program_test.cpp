// The finished program, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/program.hpp"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-program-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  test::ProgramRun Run(const std::vector<std::string>& args,
                       std::map<std::string, std::string> env = {}) {
    env.emplace("ORV_LOGLEVEL", "");
    return test::RunProgram(ORV_PROGRAM, args, env, dir_.string());
  }

  fs::path dir_;
};

TEST_F(Program, VersionFollowsTheEmptyFirstLine) {
  auto run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\nv3.0.1\n");
}

TEST_F(Program, UnknownFlagEndsWithTheErrorLine) {
  auto run = Run({"--nope"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.err,
            "orv-analytics: error: The following argument was not expected: --nope, try --help\n");
}

TEST_F(Program, StartLoadsTheNamedConfiguration) {
  std::ofstream(dir_ / "x.conf") << R"({"listen_port": 3123, "page_size": 10})";
  auto run = Run({"--conf", "x.conf"}, {{"ORV_DB_LISTENPORT", "0x0C34"}});
  EXPECT_EQ(run.out.substr(0, 1), "\n");
  for (auto text : {"Orv Analytics Dashboard v3.0.1", "Using x.conf for configuration",
                    "Listening on port: 3124"}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << " in:\n" << run.err;
  }
  EXPECT_EQ(run.status, 1) << "nothing serves yet";
}

}  // namespace
}  // namespace orv::cli
