/*
 * Adapts CLI11 to the App interface: commands with flags bound to the caller's variables go in,
 * and a status or nothing comes out. AddCommand creates a subcommand and remembers its action;
 * Parse supplies the default command where needed, lets the library fill the variables, then runs
 * the action of the command that was parsed. The bound variables must outlive the object, since
 * the library keeps references to them.
 */
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

namespace orv::cli {

struct CommandLine::Impl {
  CLI::App root;
  // Holds the commands in the order they were added; the pointers refer to subcommands owned by
  // root.
  std::vector<std::pair<CLI::App*, Action>> commands;
  std::string default_command;

  Impl(std::string name, std::string title) : root(std::move(title), std::move(name)) {}

  bool NamesACommand(const std::string& arg) const {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const auto& c) { return c.first->get_name() == arg; });
  }

  // With no command named, the default command applies, so its flags may come first.
  void SupplyDefaultCommand(std::vector<std::string>& args) const {
    if (default_command.empty()) return;
    if (!args.empty()) {
      const auto& first = args.front();
      if (NamesACommand(first) || first == "-h" || first == "--help" || first == "--version") {
        return;
      }
    }
    // With "start" as default, {"--dev"} becomes {"start", "--dev"} and an empty list becomes
    // {"start"}. An unknown word is prefixed too, so the parser reports it as an unexpected
    // argument.
    args.insert(args.begin(), default_command);
  }
};

CommandLine::CommandLine(std::string name, std::string title, std::string version)
    : impl_(std::make_unique<Impl>(std::move(name), std::move(title))) {
  impl_->root.set_version_flag("--version", std::move(version));
  impl_->root.require_subcommand(0, 1);
}

CommandLine::~CommandLine() = default;

void CommandLine::AddCommand(Command command) {
  CLI::App* sub = impl_->root.add_subcommand(command.name, command.help);
  for (auto& flag : command.flags) {
    std::string option = "--" + flag.name;
    CLI::Option* opt = nullptr;
    // A string variable gets its default here, once, and not again at each parse; a bool keeps
    // whatever value the caller gave it.
    if (auto* text = std::get_if<std::string*>(&flag.target)) {
      **text = flag.default_value;
      opt = sub->add_option(option, **text, flag.help);
      if (!flag.default_value.empty()) opt->capture_default_str();
    } else {
      opt = sub->add_flag(option, *std::get<bool*>(flag.target), flag.help);
    }
    if (!flag.env.empty()) opt->envname(flag.env);
  }
  if (!command.footer.empty()) sub->footer(command.footer);
  impl_->commands.emplace_back(sub, std::move(command.action));
}

void CommandLine::SetDefaultCommand(std::string name) {
  impl_->default_command = std::move(name);
  // The root's own flags (--version) still work after the default command's name.
  for (auto& [sub, action] : impl_->commands) {
    if (sub->get_name() == impl_->default_command) sub->fallthrough();
  }
}

std::optional<int> CommandLine::Parse(std::vector<std::string> args, std::string_view program,
                                      std::ostream& out, std::ostream& err) {
  auto fail = [&](std::string_view text) {
    err << program << ": error: " << text << ", try --help\n" << std::flush;
    return 1;
  };
  impl_->SupplyDefaultCommand(args);
  std::reverse(args.begin(), args.end());  // the parser takes them last first
  try {
    impl_->root.parse(args);
  } catch (const CLI::Success& e) {  // help and version
    // Success derives from ParseError, so its handler must come first or help and version would be
    // reported as errors.
    return impl_->root.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    return fail(e.what());
  }
  for (const auto& [sub, action] : impl_->commands) {
    // A parsed command without an action is skipped, so the loop ends and the caller gets nothing
    // back, meaning it should go on.
    if (!sub->parsed() || !action) continue;
    if (auto st = action(); !st) return fail(st.error().message);
    return 0;
  }
  return std::nullopt;
}

}  // namespace orv::cli
