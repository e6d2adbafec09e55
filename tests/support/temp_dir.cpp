/*
 * Creates a uniquely named directory and deletes it with its contents on destruction.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace orv::test_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orv-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Ignores removal errors, since a destructor must not throw.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orv::test_support
