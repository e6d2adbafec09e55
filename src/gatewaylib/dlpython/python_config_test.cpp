/*
 * Tries the choice of a python-config program, and the library path built from its link flags,
 * without touching the real file system. FakeSearch fills the callbacks of a PythonSearch from a
 * table of folders, so each test decides what a folder lists and what the program prints.
 * FindPythonConfig then runs over it under either rule set, and LibraryPathFromFlags is also tried
 * alone.
 */
#include "gatewaylib/dlpython/python_config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orv::gatewaylib::dlpython {
namespace {

// A search over a made-up table of folders; every python-config gives `flags`.
PythonSearch FakeSearch(std::string paths, std::map<std::string, std::vector<std::string>> dirs,
                        ConfigRules rules, std::string flags = "-L/usr/lib -lpython3.7m",
                        std::vector<std::string>* runs = nullptr) {
  PythonSearch search;
  search.paths = std::move(paths);
  search.rules = rules;
  // The table is captured by copy, so the returned search stays usable after this function's
  // parameters are gone.
  search.list = [dirs](const std::string& dir) -> Result<std::vector<std::string>> {
    auto found = dirs.find(dir);
    if (found == dirs.end()) return Fail("no such folder");
    return found->second;
  };
  search.run = [flags, runs](const std::string& program, const std::string& args) -> Result<std::string> {
    // `runs` is the caller's vector and has to outlive the search.
    if (runs) runs->push_back(program + " " + args);
    return flags;
  };
  search.exists = [](const std::string& path) { return path != "/missing/libpython3.7m.so"; };
  return search;
}

TEST(PythonConfig, TheOriginalRulesOnAFakeSearchPath) {
  const auto original = ConfigRules::kOriginal;
  std::map<std::string, std::vector<std::string>> dirs = {
      {"/usr/bin", {"python3.6-config", "python3.7-config", "python37-config", "python3.10-config"}},
      {"/usr/local/bin", {"python3.7-config", "python3.1-config"}},
      {"/opt/py/bin/", {"python3.9-config"}},
      {"/only/bin", {"python3-config", "python3"}},
  };
  struct Case {
    std::string paths;
    std::string version;
    std::string want_version;  // empty: an error
    std::string want_path_or_error;
  };
  // Row five shows the decimal reading: "3.10" equals 3.1, so python3.1-config matches, while
  // python3.10-config with its two minor digits is passed over. Rows three and four hold 3.7 in
  // both folders, and the folder named first in the path wins. Row two finds nothing: one entry
  // ends in a slash, the other cannot be listed, and neither failure surfaces as its own error.
  const std::vector<Case> cases = {
      {"", "", "", "Empty PATH"},
      {"/opt/py/bin/:/nothing/bin", "", "", "No Python installations found"},
      {"/usr/bin:/usr/local/bin", "", "3.7", "/usr/bin/python3.7-config"},
      {"/usr/local/bin:/usr/bin", "3.7", "3.7", "/usr/local/bin/python3.7-config"},
      {"/usr/bin:/usr/local/bin", "3.10", "3.10", "/usr/local/bin/python3.1-config"},
      {"/usr/bin", "3.9", "", "No python-config was found for the specified version"},
      {"/usr/bin", "three", "", "Couldn't parse Python version"},
      {"/only/bin", "", "3", "/only/bin/python3-config"},
      {"/only/bin", "3.0", "3.0", "/only/bin/python3-config"},
  };
  for (const auto& c : cases) {
    auto found = FindPythonConfig(c.version, FakeSearch(c.paths, dirs, original));
    if (c.want_version.empty()) {
      ASSERT_FALSE(found) << c.paths << " " << c.version;
      EXPECT_EQ(found.error().message, c.want_path_or_error);
    } else {
      ASSERT_TRUE(found) << c.paths << " " << c.version << ": " << found.error().message;
      EXPECT_EQ(found->version, c.want_version);
      EXPECT_EQ(found->config_path, c.want_path_or_error);
      EXPECT_EQ(found->library_path, "/usr/lib/libpython3.7m.so");
    }
  }
}

TEST(PythonConfig, CurrentRulesReadTwoDigitMinorsAndAskForEmbedding) {
  std::map<std::string, std::vector<std::string>> dirs = {
      {"/usr/bin", {"python3-config", "python3.9-config", "python3.11-config"}}};
  std::vector<std::string> runs;
  // The flags name two folders and end in extra blanks and a newline: the first "-L" and the "-l"
  // name containing "python" must still be picked out.
  auto found = FindPythonConfig(
      "", FakeSearch("/usr/bin", dirs, ConfigRules::kCurrent,
                     "-L/usr/lib/python3.11/config -L/x -lpython3.11 -ldl  -lm\n", &runs));
  ASSERT_TRUE(found) << found.error().message;
  // As decimals 3.11 would be below 3.9; the minors have to be compared as the whole numbers 11
  // and 9.
  EXPECT_EQ(found->version, "3.11") << "3.11 is newer than 3.9";
  EXPECT_EQ(found->library_path, "/usr/lib/python3.11/config/libpython3.11.so");
  // One entry means that only the selected program was run, not each candidate.
  EXPECT_EQ(runs, (std::vector<std::string>{"/usr/bin/python3.11-config --ldflags --embed"}));
  auto nine = FindPythonConfig("3.9", FakeSearch("/usr/bin", dirs, ConfigRules::kCurrent));
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->config_path, "/usr/bin/python3.9-config");
}

TEST(PythonConfig, LinkFlagsAndAMissingLibrary) {
  EXPECT_EQ(LibraryPathFromFlags("-L/usr/lib -L/opt/lib -lpython3.7m -lpthread"),
            "/usr/lib/libpython3.7m.so");
  EXPECT_EQ(LibraryPathFromFlags("-lpython3.7m"), "libpython3.7m.so");
  FoundPython partial;
  auto found = FindPythonConfig(
      "", FakeSearch("/usr/bin", {{"/usr/bin", {"python3.7-config"}}}, ConfigRules::kOriginal,
                     "-L/missing -lpython3.7m"),
      &partial);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "Library not found");
  // The path is filled in although the call failed, so a caller can say which file was missing.
  EXPECT_EQ(partial.library_path, "/missing/libpython3.7m.so");
}

}  // namespace
}  // namespace orv::gatewaylib::dlpython
