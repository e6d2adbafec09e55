#pragma once
// Finding a Python installation through its python-config program on the search path, and the
// shared library it links with.
//
//   PythonSearch search{.paths = getenv("PATH"), .list = ListDirectory};
//   auto found = FindPythonConfig("", search);   // the newest: found->version "3.11"
//
// Two rule sets. kCurrent reads minor versions of two digits (python3.11-config) and asks for
// the link flags with "--embed" (without it Debian's python3-config names no libpython).
// kOriginal keeps the first rules: one minor digit, versions read as decimal numbers (so "3.10"
// is 3.1), "--ldflags" alone.
#include <functional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::dlpython {

enum class ConfigRules { kCurrent, kOriginal };

struct PythonSearch {
  std::string paths;  // the search path ("PATH") as the process started with it
  // The entry names of a folder, sorted; an error for a folder that cannot be listed.
  std::function<Result<std::vector<std::string>>(const std::string& dir)> list;
  // Runs a python-config program with one argument and gives its standard output.
  std::function<Result<std::string>(const std::string& program, const std::string& arg)> run;
  // Whether a file exists.
  std::function<bool(const std::string& path)> exists;
  ConfigRules rules = ConfigRules::kCurrent;
};

struct FoundPython {
  std::string version;      // the selected version text
  std::string config_path;  // the python-config program
  std::string library_path; // the shared library
};

// Errors: "Empty PATH", "No Python installations found", "Couldn't parse Python version", "No
// python-config was found for the specified version", the run's own error, "Library not
// found" (with what was found so far in `partial`, when given).
Result<FoundPython> FindPythonConfig(const std::string& version, const PythonSearch& search,
                                     FoundPython* partial = nullptr);

// The library path link flags name: the first "-L" folder joined with "lib" + the last
// "-l...python..." name + ".so".
std::string LibraryPathFromFlags(const std::string& flags);

// The search over the real file system and programs.
PythonSearch SystemSearch(std::string paths);

}  // namespace orv::gatewaylib::dlpython
