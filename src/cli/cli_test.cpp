/*
 * Checks the command line both as the program sets it up and as separate CommandLine objects with
 * small commands bound to local variables. The program's own parser is rebuilt for each case by
 * ParseFresh, while the local ones are reused across cases and need their variables reset by hand
 * where leftovers would matter. Output goes to string streams and the status comes back as a
 * value, so a failing command can be examined without ending the test process.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/command_line.hpp"

namespace orv::cli {
namespace {

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Init clears the shared flags and replaces the parser, so no case sees values from the one
// before. Flags() still holds the parsed values after this returns.
Outcome ParseFresh(const std::vector<std::string>& args) {
  Init(kVersion);
  std::ostringstream out, err;
  auto status = ParseArgs(args, "orv-analytics", out, err);
  return {status, out.str(), err.str()};
}

TEST(CommandLine, StartIsTheDefaultAndTakesItsFlagsWithOrWithoutItsName) {
  struct Case {
    std::vector<std::string> args;
    StartFlags want;
  };
  // The wanted values stand in the order Conf, Dev, Speed, DebugLog. {"--speed"} names no command,
  // so it is parsed as "start --speed" and sets just the third one.
  const Case cases[] = {
      {{}, {}},
      {{"--conf", "x.conf"}, {"x.conf", false, false, false}},
      {{"--conf=y.conf", "--debug"}, {"y.conf", false, false, true}},
      {{"start"}, {}},
      {{"start", "--dev", "--speed", "--debug", "--conf", "z"}, {"z", true, true, true}},
      {{"--speed"}, {"", false, true, false}},
  };
  for (const auto& c : cases) {
    auto o = ParseFresh(c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_FALSE(o.status.has_value()) << what << " " << o.err;
    EXPECT_EQ(Flags().Conf, c.want.Conf) << what;
    EXPECT_EQ(Flags().Dev, c.want.Dev) << what;
    EXPECT_EQ(Flags().Speed, c.want.Speed) << what;
    EXPECT_EQ(Flags().DebugLog, c.want.DebugLog) << what;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
}

TEST(CommandLine, VersionAndHelpEndWithStatusZero) {
  // The second form works because the default command passes options it doesn't know up to the
  // root, which owns --version.
  for (auto args : {std::vector<std::string>{"--version"}, {"start", "--version"}}) {
    auto o = ParseFresh(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "v3.0.1\n");
  }
  auto root = ParseFresh({"-h"});
  EXPECT_EQ(root.status, 0);
  const std::vector<std::string> in_order = {
      "Orv Dashboard",
      "orv-analytics",
      "start",
      "Start the Orv Dashboard.",
      "lint",
      "Run a linter on Orv Analytics configuration file",
      "bootstrap",
      "Bootstrap the Dashboard.",
      "migrate",
      "Migrate GraphQL APIs in MongoDB before upgrade from 3.0.0 to a version higher than 3.0.0 "
      "[TEMPORARY]"};
  // Each search begins where the previous match ended, so the texts must appear in this order and
  // not merely somewhere in the help.
  std::size_t at = 0;
  for (const auto& text : in_order) {
    auto found = root.out.find(text, at);
    // Has to stop the test: adding a length to npos would wrap around and make the following
    // searches start at a meaningless place.
    ASSERT_NE(found, std::string::npos) << text << " (in order) in:\n" << root.out;
    at = found + text.size();
  }
  // Help asked for after a command name lists that command's flags instead of the root's commands.
  auto start = ParseFresh({"start", "--help"});
  EXPECT_EQ(start.status, 0);
  for (auto text : {"--conf", "Load a named configuration file.", "--dev", "Developer mode.",
                    "--speed", "Show page speed.", "--debug", "Output debug level logging."}) {
    EXPECT_NE(start.out.find(text), std::string::npos) << text << " in:\n" << start.out;
  }
}

TEST(CommandLine, FlagsFallBackToTheirEnvironmentVariables) {
  std::string org;
  bool create = false;
  // No default command is set here, so the cases name "tool" themselves. Its action does nothing
  // but succeed, which makes Parse return 0 instead of an empty status.
  CommandLine root("prog", "Title", "v1");
  root.AddCommand({"tool",
                   "A tool.",
                   {StringFlag("org", &org, "Organisation.", "", "ORV_TEST_CLI_ORG"),
                    BoolFlag("create", &create, "Create.", "ORV_TEST_CLI_CREATE")},
                   [] { return Ok(); },
                   "Answers come from the flags."});
  struct Case {
    std::vector<std::string> args;
    const char* org_env;  // nullptr: unset
    const char* create_env;
    std::string want_org;
    bool want_create;
  };
  // The command line wins over the environment: "--org o2" beats "o1", and "--create" beats "0".
  // Without the flag, "1" gives true and "0" gives false. A variable that is set but empty behaves
  // like one that is unset, as the last case shows for both kinds of flag.
  const Case cases[] = {
      {{"tool"}, nullptr, nullptr, "", false},
      {{"tool"}, "o1", "1", "o1", true},
      {{"tool", "--org", "o2"}, "o1", "0", "o2", false},
      {{"tool", "--create"}, "", "0", "", true},
      {{"tool"}, "", "", "", false},
  };
  for (const auto& c : cases) {
    // Unsetting matters as much as setting, since the environment outlives a case and would pass
    // its value on to the next.
    auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("ORV_TEST_CLI_ORG", c.org_env);
    set("ORV_TEST_CLI_CREATE", c.create_env);
    // The same parser serves each case, and a flag that is absent leaves its variable untouched,
    // so an earlier "o1" or true would otherwise remain.
    org.clear();
    create = false;
    std::ostringstream out, err;
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(root.Parse(c.args, "prog", out, err), 0) << what << err.str();
    EXPECT_EQ(org, c.want_org) << what;
    EXPECT_EQ(create, c.want_create) << what;
  }
  ::unsetenv("ORV_TEST_CLI_ORG");
  ::unsetenv("ORV_TEST_CLI_CREATE");

  std::ostringstream out, err;
  EXPECT_EQ(root.Parse({"tool", "--help"}, "prog", out, err), 0);
  for (auto text : {"ORV_TEST_CLI_ORG", "ORV_TEST_CLI_CREATE", "Answers come from the flags."})
    EXPECT_NE(out.str().find(text), std::string::npos) << text << " in:\n" << out.str();

  auto bootstrap = ParseFresh({"bootstrap", "--help"});
  EXPECT_EQ(bootstrap.status, 0);
  for (auto text : {"--create-org", "ORV_BOOTSTRAP_CREATE_ORG", "--reuse-org",
                    "ORV_BOOTSTRAP_REUSE_ORG", "--drop-org", "ORV_BOOTSTRAP_DROP_ORG",
                    "--confirm-drop", "ORV_BOOTSTRAP_CONFIRM_DROP", "Without a terminal"})
    EXPECT_NE(bootstrap.out.find(text), std::string::npos) << text << " in:\n" << bootstrap.out;
}

TEST(CommandLine, FailuresWriteOneErrorLineAndEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* text;  // the error text between "error: " and ", try --help"
  };
  // "frobnicate" is no command, so it reaches the parser as an argument of "start" and is refused
  // there. The "lint" case parses well and fails in its action, so it depends on a working
  // directory that has no cli/linter/schema.json.
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"frobnicate"}, "frobnicate"},
      {{"--conf"}, "conf"},
      {{"start", "lint"}, "lint"},
      {{"lint", "--dev"}, "--dev"},
      {{"lint"}, "open cli/linter/schema.json: no such file or directory"},
      {{"bootstrap", "--nope"}, "--nope"},
  };
  for (const auto& c : cases) {
    auto o = ParseFresh(c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(o.status, 1) << what;
    EXPECT_EQ(o.out, "") << what;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(o.err.rfind("orv-analytics: error: ", 0), 0u) << what << ": " << o.err;
    EXPECT_TRUE(o.err.ends_with(", try --help\n")) << what << ": " << o.err;
    // Together with the required ending, a single newline means the whole error fits on one line.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
    EXPECT_NE(o.err.find(c.text), std::string::npos) << what << ": " << o.err;
  }
}

TEST(CommandLine, ActionsRunAfterTheirFlagsAndEndTheProcess) {
  std::string conf;
  bool create = false;
  std::string seen;
  bool fail = false;
  CommandLine root("prog", "Title", "v1");
  root.AddCommand({"start", "Start.", {}, {}});
  root.SetDefaultCommand("start");
  root.AddCommand({"tool",
                   "A tool.",
                   {StringFlag("conf", &conf, "Config.", "orv_analytics.conf"),
                    BoolFlag("create-org", &create, "Create.")},
                   [&]() -> Status {
                     seen = conf + (create ? "+create" : "");
                     if (fail) return Fail("dashboard not running in the address: http://x");
                     return Ok();
                   }});
  std::ostringstream out, err;
  EXPECT_EQ(root.Parse({"tool"}, "prog", out, err), 0);
  // The value comes from the flag's default, written to the variable when the command was added.
  EXPECT_EQ(seen, "orv_analytics.conf");
  EXPECT_EQ(root.Parse({"tool", "--conf", "b.conf", "--create-org"}, "prog", out, err), 0);
  EXPECT_EQ(seen, "b.conf+create");
  // The action captured this variable by reference, so the command already registered fails from
  // the next parse on.
  fail = true;
  EXPECT_EQ(root.Parse({"tool"}, "prog", out, err), 1);
  // Comparing the whole stream also shows that the two successful parses before wrote nothing to
  // it.
  EXPECT_EQ(err.str(), "prog: error: dashboard not running in the address: http://x, try --help\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace orv::cli
