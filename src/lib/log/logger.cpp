/*
 * Formats log entries as lines, passes them to a replaceable sink and then to hooks, and ends the
 * process after a fatal or panic entry. An Entry only carries fields and a Logger pointer; its
 * logging calls end in Write, which does the output under one mutex. WriteLimited sits in front of
 * Write and holds back repeats, using a table under a second mutex. Get brings the shared logger's
 * level in line with the environment before returning it, while Shared leaves the level alone.
 */
#include "lib/log/logger.hpp"

#include "lib/log/end_process.hpp"
#include "lib/quote/quote.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace orv::log {
namespace {

// Indexed by the numeric value of Level, so the order must match the enum from Panic = 0 to Debug
// = 5.
constexpr std::string_view kLevelNames[] = {"panic", "fatal", "error", "warning", "info", "debug"};

// An empty value is quoted so that it still shows as key="". Spaces, '=', quotes, control bytes
// and non-ASCII bytes all force quoting, which keeps key=value pairs separable.
bool NeedsQuoting(std::string_view v) {
  if (v.empty()) return true;
  return std::any_of(v.begin(), v.end(), [](char c) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    return !plain;
  });
}

void AppendValue(std::string& out, std::string_view v) {
  if (NeedsQuoting(v))
    quote::AppendQuoted(out, v);
  else
    out += v;
}

// Gives local time, so the result depends on TZ. The division drops the fraction of a second.
std::string Timestamp(long long unix_ns) {
  std::time_t secs = static_cast<std::time_t>(unix_ns / 1000000000LL);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M:%S", &tm);
  return buf;
}

// Caller fields may not shadow the fixed parts of a line.
std::string SafeKey(const std::string& key) {
  if (key == "time" || key == "msg" || key == "level") return "fields." + key;
  return key;
}

std::string_view LevelColour(Level level) {
  switch (level) {
    case Level::Debug:
      return "\x1b[37m";
    case Level::Warning:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[36m";
    default:
      return "\x1b[31m";
  }
}

// "warning" is shortened so that every level name fits the five-column field used on terminal
// lines.
std::string UpperShortLevel(Level level) {
  std::string name(level == Level::Warning ? "warn" : LevelName(level));
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  return name;
}

}  // namespace

std::string_view LevelName(Level level) { return kLevelNames[static_cast<int>(level)]; }

// Only "warn", "debug" and "error" are matched; "warning", "fatal" and "panic" give Info like any
// other text.
Level LevelFromEnv(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  if (lower == "warn") return Level::Warning;
  if (lower == "debug") return Level::Debug;
  if (lower == "error") return Level::Error;
  return Level::Info;
}

std::string FormatText(const Record& record, bool terminal) {
  Fields fields;
  std::string prefix;
  std::string message = record.message;
  for (const auto& [k, v] : record.fields) {
    // Only terminal lines lift the prefix out of the fields; if it occurs more than once, the last
    // one wins. Plain lines keep it as an ordinary field.
    if (terminal && k == "prefix") {
      prefix = v;
      continue;
    }
    fields.emplace_back(SafeKey(k), v);
  }
  // Sorting follows the renaming, so "msg" is placed as "fields.msg". Equal keys keep the caller's
  // order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return a.first < b.first; });
  std::string out;
  out.reserve(64 + message.size());
  if (terminal) {
    // A leading [word] serves as prefix when no field gave one. In "[redis]   connected  " the
    // bracket closes at 6 and the first space is at 7, giving prefix "redis" and message
    // "connected". In "[not a prefix] text" a space at 4 comes before the bracket at 13, so the
    // message stays whole.
    if (prefix.empty() && message.size() > 2 && message[0] == '[') {
      auto close = message.find(']');
      if (close != std::string::npos && message.find(' ') > close) {
        prefix = message.substr(1, close - 1);
        auto rest = message.substr(close + 1);
        auto b = rest.find_first_not_of(" \t\r\n");
        auto e = rest.find_last_not_of(" \t\r\n");
        message = b == std::string::npos ? "" : rest.substr(b, e - b + 1);
      }
    }
    auto colour = LevelColour(record.level);
    out += '[';
    out += Timestamp(record.unix_ns);
    out += "] ";
    out += colour;
    out += fmt::format("{:>5}", UpperShortLevel(record.level));
    out += "\x1b[0m";
    if (!prefix.empty()) out += " " + prefix + ":";
    out += " " + message;
    for (const auto& [k, v] : fields) {
      out += " ";
      out += colour;
      out += k;
      out += "\x1b[0m=";
      AppendValue(out, v);
    }
  } else {
    out += "time=";
    quote::AppendQuoted(out, Timestamp(record.unix_ns));
    out += " level=";
    out += LevelName(record.level);
    if (!message.empty()) {
      out += " msg=";
      AppendValue(out, message);
    }
    for (const auto& [k, v] : fields) {
      out += " " + k + "=";
      AppendValue(out, v);
    }
  }
  out.push_back('\n');
  return out;
}

std::string FormatRaw(const Record& record) { return record.message; }

// write_mutex guards the sink, the terminal flag and the hooks; repeat_mutex guards the repeat
// table and the clock. The level is atomic, so a disabled entry is rejected without a lock.
struct Logger::State {
  Format format;
  std::atomic<int> level{static_cast<int>(Level::Info)};
  std::mutex write_mutex;
  Sink sink;
  bool terminal = false;
  struct HookEntry {
    HookId id;
    std::vector<Level> levels;
    Hook hook;
  };
  std::vector<HookEntry> hooks;
  HookId next_hook_id = 1;

  // WriteLimited: per distinct entry, when it was last written and how many were held back.
  struct Repeat {
    std::chrono::steady_clock::time_point written;
    std::uint64_t suppressed = 0;
  };
  std::mutex repeat_mutex;
  std::unordered_map<std::string, Repeat> repeats;
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

Logger::Logger(Format format) : state_(std::make_unique<State>()) {
  state_->format = format;
  state_->terminal = ::isatty(STDERR_FILENO) == 1;
  state_->sink = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}
Logger::~Logger() = default;

void Logger::SetLevel(Level level) { state_->level.store(static_cast<int>(level)); }
Level Logger::GetLevel() const { return static_cast<Level>(state_->level.load()); }

void Logger::SetSink(Sink sink, bool terminal) {
  std::lock_guard lock(state_->write_mutex);
  state_->sink = std::move(sink);
  state_->terminal = terminal;
}

Logger::HookId Logger::AddHook(std::vector<Level> levels, Hook hook) {
  std::lock_guard lock(state_->write_mutex);
  // Numbers count up and are not handed out again after a removal, so an old number cannot remove
  // a newer hook.
  const HookId id = state_->next_hook_id++;
  state_->hooks.push_back({id, std::move(levels), std::move(hook)});
  return id;
}

void Logger::RemoveHook(HookId id) {
  std::lock_guard lock(state_->write_mutex);
  std::erase_if(state_->hooks, [id](const State::HookEntry& h) { return h.id == id; });
}

void Logger::Write(Level level, std::string_view message, const Fields& fields) {
  if (!Enabled(level)) return;
  Record record{level, std::string(message), fields,
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()};
  {
    // Held across formatting, sink and hooks, so lines come out whole and hooks run one at a time.
    // A sink or hook must not write to the same logger: the mutex is not recursive.
    std::lock_guard lock(state_->write_mutex);
    std::string line =
        state_->format == Format::Raw ? FormatRaw(record) : FormatText(record, state_->terminal);
    state_->sink(line);
    for (const auto& h : state_->hooks) {
      if (std::find(h.levels.begin(), h.levels.end(), level) != h.levels.end()) h.hook(record);
    }
  }
  // Comes last so that the sink and the hooks have already received the entry.
  if (level == Level::Fatal) EndProcess(1);
  if (level == Level::Panic) std::abort();
}

void Logger::SetClock(Clock clock) {
  std::lock_guard lock(state_->repeat_mutex);
  state_->clock = std::move(clock);
}

void Logger::WriteLimited(Level level, std::string_view message, const Fields& fields) {
  // Distinct entries are few in practice; the table is emptied should it ever grow large.
  constexpr std::size_t kMaxDistinct = 4096;
  if (!Enabled(level)) return;
  // The key joins level, message and fields with NUL bytes so that neighbouring parts do not run
  // together. Field order counts: the same fields in another order make a different entry.
  std::string key(LevelName(level));
  key.push_back('\0');
  key += message;
  for (const auto& [k, v] : fields) {
    key.push_back('\0');
    key += k;
    key.push_back('=');
    key += v;
  }
  std::uint64_t suppressed = 0;
  {
    std::lock_guard lock(state_->repeat_mutex);
    auto now = state_->clock();
    // Clearing also drops the counts held so far, so the next repeat of each entry is written at
    // once without one.
    if (state_->repeats.size() >= kMaxDistinct) state_->repeats.clear();
    auto [it, fresh] = state_->repeats.try_emplace(std::move(key));
    auto& repeat = it->second;
    // The window runs from the last written line, not the last repeat, so a steady stream still
    // yields about one line a second. A gap of 999 ms is held back; one of exactly 1 s is written.
    if (!fresh && now - repeat.written < kRepeatWindow) {
      ++repeat.suppressed;
      return;
    }
    suppressed = repeat.suppressed;
    repeat = {now, 0};
  }
  // Reached with repeat_mutex released, so the two mutexes are never held together and slow output
  // does not block the counting.
  if (suppressed == 0) return Write(level, message, fields);
  Fields counted = fields;
  counted.emplace_back("suppressed", std::to_string(suppressed));
  Write(level, message, counted);
}

// Works on a copy, so a base entry can be reused. An existing key keeps its position and gets the
// new value.
Entry Entry::WithField(std::string key, std::string value) const {
  Entry copy = *this;
  for (auto& f : copy.fields_) {
    if (f.first == key) {
      f.second = std::move(value);
      return copy;
    }
  }
  copy.fields_.emplace_back(std::move(key), std::move(value));
  return copy;
}

Entry Entry::WithFields(const Fields& more) const {
  Entry copy = *this;
  for (const auto& [k, v] : more) copy = copy.WithField(k, v);
  return copy;
}

void Entry::Log(Level level, std::string_view message) const {
  logger_->Write(level, message, fields_);
}
void Entry::LogLimited(Level level, std::string_view message) const {
  logger_->WriteLimited(level, message, fields_);
}
bool Entry::Enabled(Level level) const { return logger_->Enabled(level); }

Logger& Shared() {
  static Logger shared(Format::Text);
  return shared;
}

Logger& Get() {
  // The level follows ORV_LOGLEVEL whenever the variable changes. Re-applying an unchanged
  // value on every call would undo a level set since (the --debug flag), because code here
  // takes the logger at each use rather than once at start.
  // The C library keeps every value setenv has stored for the life of the process, so a value
  // read at the address last applied is the value last applied: the usual call compares one
  // pointer and takes no lock.
  static std::mutex mutex;
  // Empty until the first call, so even an unset variable, read as "", differs from it and sets
  // Info.
  static std::optional<std::string> applied;
  static const char kNothingApplied = 0;  // an address the variable never has, unset included
  static std::atomic<const char*> applied_address{&kNothingApplied};
  const char* env = std::getenv("ORV_LOGLEVEL");
  if (applied_address.load(std::memory_order_acquire) == env) return Shared();
  std::string value = env ? env : "";
  std::lock_guard lock(mutex);
  // A new address with the same text leaves the level alone; only the address is recorded below.
  if (applied != value) {
    Shared().SetLevel(LevelFromEnv(value));
    applied = std::move(value);
  }
  // Stored after the level is set: a thread that finds this address on the lock-free path also
  // sees that level.
  applied_address.store(env, std::memory_order_release);
  return Shared();
}

Logger& GetRaw() {
  static Logger raw(Format::Raw);
  return raw;
}

}  // namespace orv::log
