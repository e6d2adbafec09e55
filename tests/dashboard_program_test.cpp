// The finished program's start as a user runs it: the steps that end the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/program.hpp"
#include "tests/support/redis_server.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::FreeLoopbackPort;
using test_support::TempDir;

// Runs the built program as a child process in a temporary working directory and reads its exit
// status and error output. Each start gets a freshly written x.conf that makes one step of the
// preparation fail. The checks want status 1 and a fatal line that names the failed step and ends
// the output. The first test walks a table of broken settings and template files, the second
// breaks only the StatsD address.
TEST(DashboardProgram, AStartThatCannotBePreparedEndsWithStatusOne) {
  struct Case {
    std::string name;
    std::string conf;  // members after listen_port
    std::vector<std::string> flags;
    std::string logged;
    std::map<std::string, std::string> files;  // written under the working directory
  };
  // The test itself opens no listener on this port, so the connection attempt has nobody to answer
  // it.
  std::string closed_mongo = "mongodb://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/orv";
  // A case about one missing or broken template supplies the other kinds intact, so the message
  // can only come from the kind under test. "no text e-mail templates", for example, still writes
  // a page template and an HTML e-mail template.
  const Case cases[] = {
      {"unreachable MongoDB",
       R"("mongo_url": ")" + closed_mongo + R"(")",
       {},
       "Couldn't establish a connection with Mongo: "},
      {"developer mode without its template files",
       R"("mongo_url": "embedded:store")",
       {"--dev"},
       "webclient/app/_index.html"},
      {"no portal page templates under home_dir",
       R"("mongo_url": "embedded:store", "home_dir": ".")",
       {},
       "Could not load the portal page templates: template: pattern matches no files: ",
       {{"portal/email_templates/a.html", "<p>{{.Data}}</p>"},
        {"portal/email_templates/a.txt", "{{.}}"}}},
      {"a portal page template that does not parse",
       R"("mongo_url": "embedded:store", "home_dir": ".")",
       {},
       "Could not load the portal page templates: template: page.html:1:",
       {{"portal/templates/page.html", "<p>{{if .X}}</p>"},
        {"portal/email_templates/a.html", "<p>{{.Data}}</p>"},
        {"portal/email_templates/a.txt", "{{.}}"}}},
      {"no e-mail template directory under home_dir",
       R"("mongo_url": "embedded:store", "home_dir": ".")",
       {},
       "Could not load the HTML e-mail templates: template: pattern matches no files: ",
       {{"portal/templates/page.html", "<p>{{.Title}}</p>"}}},
      {"no text e-mail templates",
       R"("mongo_url": "embedded:store", "home_dir": ".")",
       {},
       "Could not load the text e-mail templates: template: pattern matches no files: ",
       {{"portal/templates/page.html", "<p>{{.Title}}</p>"},
        {"portal/email_templates/a.html", "<p>{{.Data}}</p>"}}},
      {"an e-mail template that does not parse",
       R"("mongo_url": "embedded:store", "home_dir": ".")",
       {},
       "Could not load the text e-mail templates: template: reset.txt:2:",
       {{"portal/templates/page.html", "<p>{{.Title}}</p>"},
        {"portal/email_templates/a.html", "<p>{{.Data}}</p>"},
        {"portal/email_templates/reset.txt", "Hello\n{{.Link}\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, text] : c.files) {
      auto path = std::filesystem::path(dir.path()) / name;
      // An ofstream does not create directories, so the parents of names such as
      // portal/templates/page.html have to exist first.
      std::filesystem::create_directories(path.parent_path());
      // The temporary stream closes at the end of the statement, which puts the text on disk
      // before the program starts.
      std::ofstream(path) << text;
    }
    // The case's members are pasted in as raw JSON after the port, so they must come without a
    // leading comma or closing brace.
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
    // This search runs to the end of the output, not just of the line. It is the next check that
    // pins the match to the same line.
    EXPECT_NE(run.err.find("level=fatal", line_start), std::string::npos) << run.err;
    // The first line break after the message must be the last character, so nothing may follow the
    // fatal line.
    EXPECT_EQ(run.err.find('\n', at), run.err.size() - 1) << run.err;
  }
}

TEST(DashboardProgram, AStatsDAddressThatDoesNotResolveEndsTheStartWithTheFatalLine) {
  test_support::RedisServer redis;
  TempDir dir;
  // The home directory, the store and Redis are all usable here, which leaves the port name
  // "notaport" as the setting that cannot work.
  std::ofstream(dir.path() + "/x.conf")
      << R"({"listen_port": )" << FreeLoopbackPort() << R"(, "mongo_url": "embedded:store", )"
      << R"("home_dir": ")" << ORV_HOME_DIR << R"(", "redis_host": "127.0.0.1", )"
      << R"("redis_port": )" << redis.port()
      << R"(, "statsd_connection_string": "127.0.0.1:notaport"})";
  auto run = test::RunProgram(ORV_PROGRAM, {"--conf", "x.conf"},
                              {{"ORV_LOGLEVEL", ""}, {"ORV_INSTRUMENTATION", "1"}}, dir.path());
  EXPECT_EQ(run.status, 1);
  auto at = run.err.find("Sending stats to: 127.0.0.1:notaport with prefix: ");
  ASSERT_NE(at, std::string::npos) << run.err;
  // The next line is the fatal one, the last thing the program says.
  const auto start = run.err.find('\n', at) + 1;
  const std::string last = run.err.substr(start);
  EXPECT_NE(last.find("level=fatal msg=\"Failed to start StatsD check: "), std::string::npos)
      << run.err;
  // One line break, at the very end, means a single line. An empty rest would also pass, since
  // npos equals 0 - 1 in unsigned arithmetic, but the check before it has ruled that out.
  EXPECT_EQ(last.find('\n'), last.size() - 1) << run.err;
}

}  // namespace
}  // namespace orv
