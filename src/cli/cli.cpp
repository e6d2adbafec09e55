/*
 * Connects the process arguments to one command line shared by the whole program. Init binds the
 * start flags to a new parser and stores it, ParseArgs builds that parser on first use and runs
 * it, and Parse turns a returned status into the end of the process. The flags and the parser are
 * function-local statics, and the parser writes straight into the flags object.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/bootstrapper.hpp"
#include "cli/command_line.hpp"
#include "cli/linter.hpp"
#include "cli/migrator.hpp"

namespace orv::cli {
namespace {

StartFlags& MutableFlags() {
  static StartFlags flags;
  return flags;
}

std::unique_ptr<CommandLine>& Root() {
  static std::unique_ptr<CommandLine> root;
  return root;
}

// Keeps what follows the last slash: "/usr/bin/orv" gives "orv", a name without a slash stays
// whole, and a null pointer gives kAppName.
std::string ProgramFileName(const char* argv0) {
  std::string_view path = argv0 ? argv0 : kAppName;
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

const StartFlags& Flags() { return MutableFlags(); }

void Init(std::string_view version) {
  auto& flags = MutableFlags();
  // Bool flags get no default on registration, so a true left by an earlier parse would survive
  // without this reset.
  flags = StartFlags{};
  auto root = std::make_unique<CommandLine>(std::string(kAppName), std::string(kAppTitle),
                                            std::string(version));
  root->AddCommand({"start",
                    "Start the Orv Dashboard.",
                    {StringFlag("conf", &flags.Conf, "Load a named configuration file."),
                     BoolFlag("dev", &flags.Dev, "Developer mode."),
                     BoolFlag("speed", &flags.Speed, "Show page speed."),
                     BoolFlag("debug", &flags.DebugLog, "Output debug level logging.")},
                    {}});
  // Has to follow the registration of "start", because it adjusts only commands that are already
  // added.
  root->SetDefaultCommand("start");
  root->AddCommand({"lint", "Run a linter on Orv Analytics configuration file", {}, Lint});
  AddBootstrapTo(*root);
  AddMigrateTo(*root);
  Root() = std::move(root);
}

std::optional<int> ParseArgs(const std::vector<std::string>& args, std::string_view program,
                             std::ostream& out, std::ostream& err) {
  if (!Root()) Init(kVersion);
  return Root()->Parse(args, program, out, err);
}

void Parse(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto status =
      ParseArgs(args, ProgramFileName(argc > 0 ? argv[0] : nullptr), std::cout, std::cerr);
  if (status) {
    std::cout.flush();
    std::fflush(stdout);
    std::exit(*status);
  }
}

}  // namespace orv::cli
