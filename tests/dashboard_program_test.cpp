// The finished program's start as a user runs it: the steps that end the process.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/program.hpp"
#include "tests/support/redis_server.hpp"

namespace orv {
namespace {

using test_support::FreeLoopbackPort;
using test_support::TempDir;

TEST(DashboardProgram, AStartThatCannotBePreparedEndsWithStatusOne) {
  struct Case {
    std::string name;
    std::string conf;  // members after listen_port
    std::vector<std::string> flags;
    std::string logged;
  };
  std::string closed_mongo = "mongodb://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/orv";
  const Case cases[] = {
      {"unreachable MongoDB",
       R"("mongo_url": ")" + closed_mongo + R"(")",
       {},
       "Couldn't establish a connection with Mongo: "},
      {"developer mode without its template files",
       R"("mongo_url": "embedded:store")",
       {"--dev"},
       "webclient/app/_index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir.path() + "/x.conf")
        << R"({"listen_port": )" << FreeLoopbackPort() << ", " << c.conf << "}";
    std::vector<std::string> args = {"--conf", "x.conf"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto run = test::RunProgram(ORV_PROGRAM, args, {{"ORV_LOGLEVEL", ""}}, dir.path());
    EXPECT_EQ(run.status, 1);
    auto at = run.err.find(c.logged);
    ASSERT_NE(at, std::string::npos) << run.err;
    // One fatal line, the last thing the program says.
    auto line_start = run.err.rfind('\n', at) + 1;
    EXPECT_NE(run.err.find("level=fatal", line_start), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n', at), run.err.size() - 1) << run.err;
  }
}

}  // namespace
}  // namespace orv
