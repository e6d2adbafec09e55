#pragma once
// `orv-analytics bootstrap`: creates the first organisation and an administrator through a
// running dashboard's admin API, after checking that the dashboard, Redis and the document
// store answer. It never starts the server and changes nothing locally. Every answer it would
// ask for on the console can also come from a flag or its environment variable.
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "config/config.hpp"
#include "lib/errors/error.hpp"

namespace orv::cli {

// Registers the `bootstrap` command, its flags and its action.
void AddBootstrapTo(App& app);

// What the user chose to do with the organisations: -1 not chosen, 0 exit, 1 create,
// 2 reuse, 3 drop.
extern int OrgPref;

class Bootstrapper {
 public:
  // The flags.
  std::string Conf;
  bool CreateOrg = false;
  std::string ReuseOrg;
  std::string DropOrg;
  // Confirms a drop without asking on the console.
  bool ConfirmDrop = false;

  // Checks that the document store at the URL answers a ping; set by the registration.
  std::function<Status(std::string_view mongo_url)> mongo_ping;

  // Runs the command with the terminal.
  Status Bootstrap();
  // Runs the command reading answers from `in` and writing every line to `out`.
  Status Bootstrap(std::istream& in, std::ostream& out);
};

// "scheme://host:port" of the dashboard as the configuration names it.
std::string DashboardBaseAddress(const config::Config& conf);

// `n` characters drawn uniformly from a-z and 0-9 with a secure random source.
std::string RandomLowerAlnum(std::size_t n);

// The URL without user name and password.
std::string RedactUrlCredentials(std::string_view url);

}  // namespace orv::cli
