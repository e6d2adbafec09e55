#pragma once
// The program's command line: `start` (the default), `lint`, `bootstrap` and `migrate`.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orv::cli {

inline constexpr std::string_view kAppName = "orv-analytics";
inline constexpr std::string_view kAppTitle = "Orv Dashboard";
inline constexpr std::string_view kVersion = "v3.0.1";

// What the `start` flags set; read by the server's start-up after parsing.
struct StartFlags {
  std::string Conf;       // --conf: configuration file; empty means "orv_analytics.conf"
  bool Dev = false;       // --dev: developer mode
  bool Speed = false;     // --speed: log every request with its duration
  bool DebugLog = false;  // --debug: shared logger at the debug level
};

// The process-wide start flags (all empty until Parse).
const StartFlags& Flags();

// Builds the command line: the root with its version, `start` with its four flags, `lint`,
// then the commands that register themselves (`bootstrap`, `migrate`).
void Init(std::string_view version);

// Parses the program's arguments. Returns only when `start` was selected; help, version and
// the maintenance commands end the process (status 0, or 1 with the error line on failure).
void Parse(int argc, char** argv);

// Parse without ending the process: the status to end with, or nothing for `start`.
std::optional<int> ParseArgs(const std::vector<std::string>& args, std::string_view program,
                             std::ostream& out, std::ostream& err);

}  // namespace orv::cli
