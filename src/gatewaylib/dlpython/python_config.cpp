/*
 * Finds a Python 3 installation by its python-config program and works out the path of its shared
 * library. FindPythonConfig scans the search path, picks the requested or the newest version, runs
 * that program for its linker flags and has LibraryPathFromFlags turn them into a file path. It
 * reaches the system only through the callbacks of PythonSearch, which SystemSearch fills with the
 * real file system and shell. The rule set chosen in the search decides the name pattern, how
 * versions are ordered and which flags are asked for.
 */
#include "gatewaylib/dlpython/python_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

#include "lib/log/logger.hpp"
#include "re2/re2.h"

namespace orv::gatewaylib::dlpython {
namespace {

log::Entry Log() { return log::Get().WithField("prefix", "dlpython"); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one past the end to close the last part. Empty parts are kept: "a::b" gives three parts,
  // and an empty text gives one empty part.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A whole text read as a decimal number.
std::optional<double> Number(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the check on `end` is what refuses a
  // text such as "3.7m".
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The order key of a version text: the number itself under the original rules, else major +
// minor / 100, so that 3.10 comes after 3.9.
std::optional<double> VersionKey(const std::string& text, ConfigRules rules) {
  if (rules == ConfigRules::kOriginal) return Number(text);
  auto dot = text.find('.');
  auto major = Number(text.substr(0, dot));
  if (!major || *major != static_cast<int>(*major)) return std::nullopt;
  if (dot == std::string::npos) return *major;
  auto minor = Number(text.substr(dot + 1));
  // Keeping the minor below 100 stops it from spilling into the next major: 3.9 gives 3.09 and
  // 3.10 gives 3.1. A text such as 3.10.2 is refused, as its minor reads as 10.2 and is not whole.
  if (!minor || *minor != static_cast<int>(*minor) || *minor >= 100) return std::nullopt;
  return *major + *minor / 100;
}

std::string ShortestText(double number) {
  char text[32];
  // Without a precision, to_chars writes the fewest digits that read back as the same number: 3.7
  // gives "3.7" and 3.0 gives "3". 32 characters are enough for any double.
  auto [end, error] = std::to_chars(text, text + sizeof text, number);
  return std::string(text, end);
}

}  // namespace

// The first -L gives the directory and the last -l that mentions python gives the name; other
// libraries are passed over. "-L/usr/lib -lpython3.9 -ldl" becomes /usr/lib/libpython3.9.so.
// Without an -L the bare file name is returned.
std::string LibraryPathFromFlags(const std::string& flags) {
  std::string dir;
  bool have_dir = false;
  std::string name;
  auto without = [](std::string piece, std::string_view marker) {
    for (auto at = piece.find(marker); at != std::string::npos; at = piece.find(marker)) {
      piece.erase(at, marker.size());
    }
    return piece;
  };
  for (auto& piece : Split(flags, ' ')) {
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
    // Drops the empty pieces that double spaces leave, and a bare -L or -l with no value attached.
    if (piece.size() <= 2) continue;
    if (piece.starts_with("-L")) {
      if (!have_dir) dir = without(piece, "-L"), have_dir = true;
    } else if (piece.starts_with("-l") && piece.find("python") != std::string::npos) {
      name = without(piece, "-l");
    }
  }
  std::string file = "lib" + name + ".so";
  return have_dir ? (std::filesystem::path(dir) / file).string() : file;
}

Result<FoundPython> FindPythonConfig(const std::string& version, const PythonSearch& search,
                                     FoundPython* partial) {
  if (search.paths.empty()) return Fail("Empty PATH", ErrorKind::kNotFound);
  const bool original = search.rules == ConfigRules::kOriginal;
  static const re2::RE2 kOriginalPattern(R"((^python3(\.)?(\d)?(m)?(\-config)?$))");
  // Differs from the pattern above in allowing a two-digit minor, so that python3.10-config is
  // found.
  static const re2::RE2 kCurrentPattern(R"((^python3(\.)?(\d{1,2})?(m)?(\-config)?$))");
  const re2::RE2& pattern = original ? kOriginalPattern : kCurrentPattern;

  struct Entry {
    std::string text;
    std::string path;
  };
  // Ordered by version key, so the last entry is the newest version.
  std::map<double, Entry> found;
  for (const auto& dir : Split(search.paths, ':')) {
    // Path entries must end in exactly "/bin"; one written with a trailing slash is skipped too.
    if (dir.size() < 4 || !dir.ends_with("/bin")) continue;
    // A directory that cannot be listed is passed over, as search paths often name ones that do
    // not exist.
    auto names = search.list(dir);
    if (!names) continue;
    for (const auto& name : *names) {
      std::string whole, dot, minor, m, config;
      if (!re2::RE2::FullMatch(name, pattern, &whole, &dot, &minor, &m, &config)) continue;
      // Rebuilt from the captured parts because the dot in the name is optional: python39-config
      // and python3.9-config both give "3.9".
      std::string text = "3";
      if (!minor.empty()) text += "." + minor;
      // The m marker is kept in the text, which then reads as no number: skipped.
      text += m;
      auto key = VersionKey(text, search.rules);
      // The pattern also matches the interpreter itself, such as python3.9; an empty config group
      // tells it apart from a python-config.
      if (!key || config.empty()) continue;
      // Does not overwrite, so for equal versions the directory that comes first in the search
      // path wins.
      found.try_emplace(*key, Entry{original ? ShortestText(*key) : text, dir + "/" + name});
    }
  }
  if (found.empty()) return Fail("No Python installations found", ErrorKind::kNotFound);
  for (const auto& [key, entry] : found) {
    Log().Debug("Found python-config binary: " + fmt::format("{:.1f}", key) + " (" + entry.path +
                ")");
  }

  FoundPython result;
  if (!version.empty()) {
    auto key = VersionKey(version, search.rules);
    if (!key) return Fail("Couldn't parse Python version", ErrorKind::kInvalidArgument);
    // An exact look-up by a double works here because both keys come from the same calculation in
    // VersionKey.
    auto entry = found.find(*key);
    if (entry == found.end()) {
      return Fail("No python-config was found for the specified version", ErrorKind::kNotFound);
    }
    result.version = version;
    result.config_path = entry->second.path;
  } else {
    const auto& newest = found.rbegin()->second;
    Log().Debug("Using latest Python version");
    result.version = newest.text;
    result.config_path = newest.path;
  }
  Log().Debug("Selected Python configuration path: " + result.config_path);

  // From Python 3.8 on, python-config leaves out the -lpython flag unless --embed is given, and
  // LibraryPathFromFlags needs that flag for the name.
  auto flags = search.run(result.config_path, original ? "--ldflags" : "--ldflags --embed");
  if (!flags) {
    Log().Error("Error while executing command for python config path: " + result.config_path);
    // The caller still learns the version and program chosen; the library path has not been set at
    // this point.
    if (partial) *partial = result;
    return std::unexpected(flags.error());
  }
  result.library_path = LibraryPathFromFlags(*flags);
  // Filled before the existence check, so that on "Library not found" the caller can still see
  // which path was tried.
  if (partial) *partial = result;
  if (!search.exists(result.library_path)) return Fail("Library not found", ErrorKind::kNotFound);
  Log().Debug("Selected Python library path: " + result.library_path);
  return result;
}

PythonSearch SystemSearch(std::string paths) {
  PythonSearch search;
  search.paths = std::move(paths);
  search.list = [](const std::string& dir) -> Result<std::vector<std::string>> {
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      names.push_back(entry.path().filename().string());
    }
    // If the directory cannot be opened, the iterator starts at its end and the loop above does
    // not run, so the error is looked at afterwards.
    if (error) return Fail(error.message(), ErrorKind::kNotFound);
    // Directory order is unspecified; sorting makes it repeatable which of two names with the same
    // version FindPythonConfig keeps.
    std::sort(names.begin(), names.end());
    return names;
  };
  search.run = [](const std::string& program, const std::string& args) -> Result<std::string> {
    // The program comes from a listing of the search path, never from a request: it is quoted
    // for the shell all the same.
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'. The arguments stay unquoted, so
    // that "--ldflags --embed" reaches the program as two words.
    for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* pipe = ::popen((quoted + " " + args).c_str(), "r");
    if (pipe == nullptr) return Fail("cannot run " + program, ErrorKind::kInternal);
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int status = ::pclose(pipe);
    // Output read so far is discarded when the program fails, so partial flags are not parsed.
    if (status != 0) {
      return Fail("exit status " + std::to_string(WEXITSTATUS(status)), ErrorKind::kInternal);
    }
    return out;
  };
  // Only a missing file counts: any other failure to look is not this check's to report.
  search.exists = [](const std::string& path) {
    struct stat status;
    // A path that cannot be reached for lack of permission therefore counts as existing.
    return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
  };
  return search;
}

}  // namespace orv::gatewaylib::dlpython
