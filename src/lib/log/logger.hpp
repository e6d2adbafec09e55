#pragma once
// The process's shared structured logger and its raw twin.
//
//   auto log = orv::log::Get().WithField("prefix", "main");
//   log.WithField("path", path).Error("Couldn't load configuration file");
//
// Fields are text; callers never pass credentials as field values or messages.
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::log {

enum class Level { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5 };

std::string_view LevelName(Level level);  // "panic" ... "debug"

using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

// One entry as handed to formatters and hooks.
struct Record {
  Level level = Level::Info;
  std::string message;
  Fields fields;      // as given by the caller, unsorted
  long long unix_ns;  // wall-clock time of the entry
};

class Logger;

// A logger plus fields; cheap to copy. All writing goes through the Logger.
class Entry {
 public:
  explicit Entry(Logger* logger, Fields fields = {})
      : logger_(logger), fields_(std::move(fields)) {}

  Entry WithField(std::string key, std::string value) const;
  Entry WithFields(const Fields& more) const;
  Entry WithError(std::string_view error_text) const {
    return WithField("error", std::string(error_text));
  }

  void Log(Level level, std::string_view message) const;
  // For errors that can repeat thousands of times a second (a store or Redis outage): an
  // entry identical to one written less than a second ago is counted, not written; the next
  // one written after that carries the count as "suppressed".
  void LogLimited(Level level, std::string_view message) const;
  void ErrorLimited(std::string_view m) const { LogLimited(Level::Error, m); }
  void WarningLimited(std::string_view m) const { LogLimited(Level::Warning, m); }
  void Panic(std::string_view m) const { Log(Level::Panic, m); }
  void Fatal(std::string_view m) const { Log(Level::Fatal, m); }
  void Error(std::string_view m) const { Log(Level::Error, m); }
  void Warning(std::string_view m) const { Log(Level::Warning, m); }
  void Warn(std::string_view m) const { Log(Level::Warning, m); }
  void Info(std::string_view m) const { Log(Level::Info, m); }
  void Debug(std::string_view m) const { Log(Level::Debug, m); }

  template <class... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::Error, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Warningf(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::Warning, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::Info, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) const {
    Log(Level::Debug, fmt::format(f, std::forward<A>(a)...));
  }

  bool Enabled(Level level) const;
  const Fields& fields() const { return fields_; }

 private:
  Logger* logger_;
  Fields fields_;
};

enum class Format { Text, Raw };

class Logger {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Hook = std::function<void(const Record&)>;

  explicit Logger(Format format);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level);
  Level GetLevel() const;
  bool Enabled(Level level) const {
    return static_cast<int>(level) <= static_cast<int>(GetLevel());
  }

  // Where whole lines go (standard error unless replaced) and whether to colour them.
  void SetSink(Sink sink, bool terminal);
  // Hooks see every written entry of the levels they ask for (e.g. error reporting), after the
  // line is written and before a fatal or panic entry ends the process. The number given
  // back removes the hook again.
  using HookId = std::size_t;
  HookId AddHook(std::vector<Level> levels, Hook hook);
  void RemoveHook(HookId id);

  Entry WithField(std::string key, std::string value) {
    return Entry(this).WithField(std::move(key), std::move(value));
  }
  Entry WithError(std::string_view e) { return Entry(this).WithError(e); }
  Entry Base() { return Entry(this); }
  void Error(std::string_view m) { Base().Error(m); }
  void Warning(std::string_view m) { Base().Warning(m); }
  void Info(std::string_view m) { Base().Info(m); }
  void Debug(std::string_view m) { Base().Debug(m); }
  void Fatal(std::string_view m) { Base().Fatal(m); }

  void Write(Level level, std::string_view message, const Fields& fields);
  // Write, at most once per window for identical entries (see Entry::LogLimited).
  void WriteLimited(Level level, std::string_view message, const Fields& fields);

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kRepeatWindow{1};
  // The time source of WriteLimited (the steady clock unless replaced, for tests).
  void SetClock(Clock clock);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The shared logger. Every call reads "ORV_LOGLEVEL" and, when its value differs from the one
// applied last (or on the first call), sets the level from it.
Logger& Get();
// The raw logger: writes messages verbatim, nothing added.
Logger& GetRaw();
// The shared logger without touching its level.
Logger& Shared();

// Level named by an ORV_LOGLEVEL value (case-insensitive; unknown values give info).
Level LevelFromEnv(std::string_view value);

// Line layouts, exposed for tests.
std::string FormatText(const Record& record, bool terminal);
std::string FormatRaw(const Record& record);

}  // namespace orv::log
