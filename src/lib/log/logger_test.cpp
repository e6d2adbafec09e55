/*
 * Covers line layout, level control, repeat limiting, process exit, hooks, the raw logger and
 * Excerpt. Layout tests call FormatText on hand-built records with a fixed time, while the others
 * capture output through a sink. The shared and raw loggers live as long as the process, so tests
 * that replace their sinks must put back one that refers to nothing local. Tests of limiting and
 * hooks build their own Logger and leave no state behind.
 */
#include "lib/log/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "lib/log/excerpt.hpp"

namespace orv::log {
namespace {

// 2006-01-02 15:04:05 UTC.
constexpr long long kJan2 = 1136214245LL * 1000000000LL;

// Timestamps are printed in local time, so the zone is pinned to UTC for each test and restored
// afterwards.
class LoggerLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before the variable is overwritten, since getenv's pointer may not survive setenv.
    if (tz) saved_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz_)
      ::setenv("TZ", saved_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // No value means the variable was unset, which TearDown must tell apart from set but empty.
  std::optional<std::string> saved_tz_;
};

// Removes escape sequences of the form ESC [ digits m, the only kind the formatter adds.
std::string StripColours(const std::string& s) {
  return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST_F(LoggerLayout, PlainLinesAreSortedKeyValuePairs) {
  Record r{Level::Info,
           "hello world",
           {{"prefix", "main"},
            {"b", "x \"y\""},
            {"a", "1"},
            {"msg", "m"},
            {"time", "t"},
            {"level", "l"},
            {"path", "/srv/orv.conf"}},
           kJan2};
  // The renamed keys sort under "fields.", between b and path. Without terminal layout, prefix is
  // a field like the others.
  EXPECT_EQ(FormatText(r, false),
            "time=\"Jan 02 15:04:05\" level=info msg=\"hello world\" a=1 b=\"x \\\"y\\\"\" "
            "fields.level=l fields.msg=m fields.time=t path=/srv/orv.conf prefix=main\n");

  // Control bytes cannot forge a second line or drive the terminal reading the log.
  Record hostile{Level::Error, "a\nlevel=info msg=forged", {{"user", "x\x1b[2Jy\tz"}}, kJan2};
  EXPECT_EQ(FormatText(hostile, false),
            "time=\"Jan 02 15:04:05\" level=error msg=\"a\\nlevel=info msg=forged\" "
            "user=\"x\\x1b[2Jy\\tz\"\n");

  // An empty message drops msg= altogether, but an empty field value stays visible as error="".
  Record empty{Level::Warning, "", {{"error", ""}}, kJan2};
  EXPECT_EQ(FormatText(empty, false), "time=\"Jan 02 15:04:05\" level=warning error=\"\"\n");

  for (auto [level, name] : {std::pair{Level::Panic, "panic"}, std::pair{Level::Fatal, "fatal"},
                             std::pair{Level::Error, "error"}, std::pair{Level::Debug, "debug"}}) {
    Record lr{level, "x", {}, kJan2};
    EXPECT_EQ(FormatText(lr, false),
              std::string("time=\"Jan 02 15:04:05\" level=") + name + " msg=x\n");
  }
}

TEST_F(LoggerLayout, TerminalLinesCarryPrefixAndAlignedLevel) {
  struct Case {
    Level level;
    std::string message;
    Fields fields;
    std::string want;  // without colours
  };
  // The cases cover a short level name padded to five columns, a prefix taken from brackets with
  // the text trimmed, brackets holding spaces and so left alone, a prefix field winning over
  // brackets, and a reserved key renamed.
  const Case cases[] = {
      {Level::Warning,
       "hello",
       {{"prefix", "main"}, {"b", "2"}, {"a", "x y"}},
       "[Jan 02 15:04:05]  WARN main: hello a=\"x y\" b=2\n"},
      {Level::Info, "[redis]   connected  ", {}, "[Jan 02 15:04:05]  INFO redis: connected\n"},
      {Level::Info, "[not a prefix] text", {}, "[Jan 02 15:04:05]  INFO [not a prefix] text\n"},
      {Level::Error,
       "[ignored] text",
       {{"prefix", "pub-sub"}},
       "[Jan 02 15:04:05] ERROR pub-sub: [ignored] text\n"},
      {Level::Debug, "d", {{"msg", "m"}}, "[Jan 02 15:04:05] DEBUG d fields.msg=m\n"},
  };
  for (const auto& c : cases) {
    Record r{c.level, c.message, c.fields, kJan2};
    auto line = FormatText(r, true);
    EXPECT_NE(line, StripColours(line)) << "terminal lines are coloured";
    EXPECT_EQ(StripColours(line), c.want);
  }
}

// Sends the shared logger's output to lines_ and restores ORV_LOGLEVEL after each test.
class SharedLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("ORV_LOGLEVEL");
    if (v) saved_ = v;
    Shared().SetSink([this](std::string_view line) { lines_ += line; }, false);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("ORV_LOGLEVEL", saved_->c_str(), 1);
    else
      ::unsetenv("ORV_LOGLEVEL");
    // The capturing sink holds this, so it has to go before the fixture is destroyed.
    Shared().SetSink([](std::string_view l) { std::fwrite(l.data(), 1, l.size(), stderr); }, false);
    // Lets the restored variable take effect on the level if its value differs from the one
    // applied last.
    Get();
  }
  std::optional<std::string> saved_;
  std::string lines_;
};

TEST_F(SharedLogger, LevelFollowsOrvLogLevel) {
  const std::pair<const char*, Level> cases[] = {
      {"DEBUG", Level::Debug},  {"debug", Level::Debug},  {"Warn", Level::Warning},
      {"warning", Level::Info}, {"error", Level::Error},  {"info", Level::Info},
      {"", Level::Info},        {"verbose", Level::Info},
  };
  // Taken once and never refreshed: it must see each change because Get returns the same object
  // every time.
  Logger& taken_earlier = Get();
  for (auto [value, level] : cases) {
    ::setenv("ORV_LOGLEVEL", value, 1);
    Get();
    EXPECT_EQ(taken_earlier.GetLevel(), level) << value;
  }
  ::unsetenv("ORV_LOGLEVEL");
  Get();
  EXPECT_EQ(taken_earlier.GetLevel(), Level::Info);
}

TEST_F(SharedLogger, LevelSetInCodeHoldsUntilTheVariableChanges) {
  ::setenv("ORV_LOGLEVEL", "error", 1);
  Get();
  Shared().SetLevel(Level::Debug);  // what --debug does
  // Get finds "error" still in place and applies nothing, so the Debug level set above survives
  // this call.
  Get().Debug("still visible");
  EXPECT_NE(lines_.find("msg=\"still visible\""), std::string::npos) << lines_;
  ::setenv("ORV_LOGLEVEL", "warn", 1);
  EXPECT_EQ(Get().GetLevel(), Level::Warning);
}

TEST_F(SharedLogger, WritesOnlyEntriesWithinTheLevel) {
  ::setenv("ORV_LOGLEVEL", "warn", 1);
  auto entry = Get().WithField("prefix", "certs");
  entry.Info("hidden");
  entry.Debug("hidden");
  entry.Warning("shown");
  // WithField returns a new entry, so the error field is added to this line only.
  entry.WithField("error", "boom").Error("failed");
  EXPECT_EQ(lines_.find("hidden"), std::string::npos);
  EXPECT_NE(lines_.find("level=warning msg=shown prefix=certs\n"), std::string::npos) << lines_;
  EXPECT_NE(lines_.find("level=error msg=failed error=boom prefix=certs\n"), std::string::npos)
      << lines_;
}

// The sink appends to a plain string with no lock of its own, so this relies on the logger calling
// it under its write mutex.
TEST_F(SharedLogger, LinesNeverInterleave) {
  ::unsetenv("ORV_LOGLEVEL");
  // Applies the default Info level before the threads start; they use Shared, which does not read
  // the variable.
  Get();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Shared().WithField("t", std::to_string(t)).Info("entry");
    });
  }
  for (auto& th : threads) th.join();
  std::regex line("time=\"[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\" level=info msg=entry t=\\d");
  std::size_t count = 0, start = 0;
  for (auto end = lines_.find('\n'); end != std::string::npos; end = lines_.find('\n', start)) {
    EXPECT_TRUE(std::regex_match(lines_.substr(start, end - start), line))
        << lines_.substr(start, end - start);
    start = end + 1;
    ++count;
  }
  // Four threads write 200 entries each.
  EXPECT_EQ(count, 800u);
}

TEST(LimitedEntries, RepeatsWithinASecondAreCountedAndReportedWithTheNextLine) {
  Logger logger(Format::Text);
  std::vector<std::string> lines;
  logger.SetSink([&](std::string_view line) { lines.emplace_back(line); }, false);
  auto now = std::chrono::steady_clock::time_point{};
  // The clock reads now by reference, so time moves only when the test advances it.
  logger.SetClock([&] { return now; });
  auto redis = logger.WithField("prefix", "redis");
  for (int i = 0; i < 1000; ++i) redis.ErrorLimited("connection refused");
  redis.ErrorLimited("timeout");  // a different message: written
  logger.WithField("prefix", "store").ErrorLimited("connection refused");  // other fields
  redis.WarningLimited("connection refused");                              // another level
  // One line each for the first of the 1000 repeats, the other message, the other prefix and the
  // other level.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].find("suppressed"), std::string::npos) << lines[0];
  now += std::chrono::milliseconds(999);
  redis.ErrorLimited("connection refused");
  EXPECT_EQ(lines.size(), 4u);
  now += std::chrono::milliseconds(1);
  redis.ErrorLimited("connection refused");
  ASSERT_EQ(lines.size(), 5u);
  // 999 repeats were held back in the loop and one more at 999 ms, which makes 1000. At exactly 1
  // s the entry is written again and reports them.
  EXPECT_NE(lines[4].find("msg=\"connection refused\" prefix=redis suppressed=1000\n"),
            std::string::npos)
      << lines[4];
  now += std::chrono::seconds(5);
  redis.ErrorLimited("connection refused");
  ASSERT_EQ(lines.size(), 6u);
  // Writing the previous line reset the count, and nothing was held back since.
  EXPECT_EQ(lines[5].find("suppressed"), std::string::npos) << lines[5];
}

TEST(FatalEntry, EndsTheProcessWithStatusOne) {
  // The statement runs in a child process, so the test itself survives; the pattern is matched
  // against the child's standard error.
  EXPECT_EXIT(Shared().Fatal("Couldn't establish a connection with Mongo: refused"),
              ::testing::ExitedWithCode(1), "Couldn't establish a connection with Mongo");
}

// A fatal entry from a worker thread ends the process without running exit handlers or static
// destructors under the threads still at work: an exit handler here would change the status.
TEST(FatalEntry, FromAnotherThreadRunsNoExitHandler) {
  // The child runs the test binary afresh instead of continuing from a bare fork, which suits a
  // test that starts threads. The status tells the outcomes apart: 1 is the expected exit, 3 means
  // the exit handler ran, and 4 means Fatal returned.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::_Exit(3); });
        std::thread worker([] { Shared().Fatal("store lost while serving"); });
        worker.join();
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1), "store lost while serving");
}

TEST(LoggerHooks, SeeTheirLevelsOnlyUntilRemoved) {
  Logger logger(Format::Text);
  logger.SetSink([](std::string_view) {}, false);
  std::vector<std::string> errors, warnings;
  auto error_hook = logger.AddHook({Level::Error, Level::Fatal}, [&](const Record& r) {
    // Adding the first field's value shows that hooks receive the fields as well as the message.
    errors.push_back(r.message + (r.fields.empty() ? "" : " " + r.fields[0].second));
  });
  logger.AddHook({Level::Warning}, [&](const Record& r) { warnings.push_back(r.message); });
  logger.WithField("prefix", "main").Error("first");
  logger.Warning("careful");
  logger.Info("ignored");
  logger.RemoveHook(error_hook);
  logger.Error("second");
  // The second hook must still fire after the first is removed.
  logger.Warning("again");
  EXPECT_EQ(errors, std::vector<std::string>{"first main"});
  EXPECT_EQ(warnings, (std::vector<std::string>{"careful", "again"}));
}

TEST(RawLogger, WritesTheMessageVerbatim) {
  std::string out;
  // Asks for terminal output, yet no colour appears, because the raw format ignores that flag.
  // Fields are dropped too, and no newline is added, so the empty message leaves no trace.
  GetRaw().SetSink([&](std::string_view s) { out += s; }, true);
  GetRaw().WithField("prefix", "jsvm").WithField("a", "b").Info("console: 1 \"two\"");
  GetRaw().Info("");
  GetRaw().Warning("x\n");
  EXPECT_EQ(out, "console: 1 \"two\"x\n");
  // The sink above refers to the local string out, while the raw logger lives on after this test.
  GetRaw().SetSink([](std::string_view l) { std::fwrite(l.data(), 1, l.size(), stderr); }, false);
}

TEST(Excerpt, KeepsShortTextAndCutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(Excerpt("short answer"), "short answer");
  EXPECT_EQ(Excerpt("short answer", true), "short answer ... (cut)");
  // Exactly at the limit, the text is returned whole and unmarked.
  const std::string exact(kExcerptBytes, 'a');
  EXPECT_EQ(Excerpt(exact), exact);
  EXPECT_EQ(Excerpt(std::string(8u << 20, 'b')), std::string(kExcerptBytes, 'b') + " ... (cut)");
  // A two-byte character across the cut is left out whole.
  const std::string split = std::string(kExcerptBytes - 1, 'c') + "\xc3\xa9tail";
  // The character occupies bytes 511 and 512, so a cut at 512 would split it. The cut moves back
  // to 511 and keeps only the 511 c's.
  EXPECT_EQ(Excerpt(split), std::string(kExcerptBytes - 1, 'c') + " ... (cut)");
}

}  // namespace
}  // namespace orv::log
