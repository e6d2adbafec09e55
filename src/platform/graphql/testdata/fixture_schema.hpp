#pragma once
// The tests' schema text (testdata/fixture.graphql, read from the test's working directory).
#include <fstream>
#include <sstream>
#include <string>

namespace orv::platform::graphql::testing {

inline std::string ReadTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string FixtureSchema() { return ReadTestFile("testdata/fixture.graphql"); }

}  // namespace orv::platform::graphql::testing
