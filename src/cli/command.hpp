#pragma once
// How a command of the program describes itself to the command line, without the parser's
// headers: its name, help text, flags (bound to variables that parsing fills) and action.
//
// A maintenance command module exposes a registration function taking an App:
//   void AddBootstrapTo(App& app) { app.AddCommand({"bootstrap", "Bootstrap the Dashboard.",
//       {StringFlag("conf", &B.Conf, "Load a named configuration file.", "orv_analytics.conf")},
//       [] { return B.Bootstrap(); }}); }
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::cli {

struct Flag {
  std::string name;  // written "--name"
  std::string help;
  std::variant<std::string*, bool*> target;
  std::string default_value;  // string flags: the value before parsing (shown in the help)
  // An environment variable that gives the value when the flag is absent (shown in the help);
  // empty: none. An empty variable counts as absent.
  std::string env;
};

inline Flag StringFlag(std::string name, std::string* target, std::string help,
                       std::string default_value = {}, std::string env = {}) {
  return Flag{std::move(name), std::move(help), target, std::move(default_value), std::move(env)};
}
inline Flag BoolFlag(std::string name, bool* target, std::string help, std::string env = {}) {
  return Flag{std::move(name), std::move(help), target, {}, std::move(env)};
}

// Runs after its command's flags are parsed. Success ends the process with status 0; an error
// is reported on the command line's error line and ends it with status 1.
using Action = std::function<Status()>;

struct Command {
  std::string name;
  std::string help;
  std::vector<Flag> flags;
  Action action;  // empty: parsing returns to the caller (the server start)
  std::string footer = {};  // printed after the flags in the command's help; empty: none
};

// The command-line root as command modules see it.
class App {
 public:
  virtual ~App() = default;
  // Commands appear in the help in the order they are added.
  virtual void AddCommand(Command command) = 0;
};

}  // namespace orv::cli
