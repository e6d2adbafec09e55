#pragma once
// The program's command-line parser: named commands with flags, one default command whose
// flags may also stand without its name, "--help"/"-h" and "--version".
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace orv::cli {

class CommandLine : public App {
 public:
  CommandLine(std::string name, std::string title, std::string version);
  ~CommandLine() override;

  void AddCommand(Command command) override;
  // The command that applies when the arguments name none.
  void SetDefaultCommand(std::string name);

  // Parses the arguments (without the program name) and runs the selected command's action.
  // Gives nothing when the selected command has no action (the caller goes on); otherwise the
  // status the process should end with, after writing help, version or the error line
  // "<program>: error: <text>, try --help" to `out`/`err`.
  std::optional<int> Parse(std::vector<std::string> args, std::string_view program,
                           std::ostream& out, std::ostream& err);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::cli
