// The finished program, run as a user runs it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  test::ProgramRun Run(const std::vector<std::string>& args,
                       std::map<std::string, std::string> env = {}) {
    env.emplace("ORV_LOGLEVEL", "");
    return test::RunProgram(ORV_PROGRAM, args, env, dir_.string());
  }

  test_support::TempDir temp_;  // first: goes last
  const fs::path dir_{temp_.path()};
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
  std::ofstream(dir_ / "x.conf")
      << R"({"listen_port": 3123, "page_size": 10, "mongo_url": "embedded:store"})";
  // home_dir defaults to the working directory, where the start looks for the portal's page
  // and e-mail templates.
  fs::create_directories(dir_ / "portal/templates");
  std::ofstream(dir_ / "portal/templates/a.html") << "<p>{{.Title}}</p>";
  fs::create_directories(dir_ / "portal/email_templates");
  std::ofstream(dir_ / "portal/email_templates/a.html") << "<p>{{.Data}}</p>";
  std::ofstream(dir_ / "portal/email_templates/a.txt") << "{{.}}";
  // The port is taken, so the start ends at the listener instead of serving.
  int taken = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(3124);
  int off = 0;
  ::setsockopt(taken, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(taken, 1);
  auto run = Run({"--conf", "x.conf"}, {{"ORV_DB_LISTENPORT", "0x0C34"}});
  ::close(taken);
  // A listener that cannot be made is logged at the panic level, which aborts.
  EXPECT_EQ(run.out.substr(0, 1), "\n");
  for (auto text : {"Orv Analytics Dashboard v3.0.1", "Using x.conf for configuration",
                    "Listening on port: 3124", "Server creation failed! "}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << " in:\n" << run.err;
  }
  EXPECT_NE(run.status, 0);
}

}  // namespace
}  // namespace orv::cli
