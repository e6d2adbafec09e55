#pragma once
// A scratch directory for a test: made fresh under $TMPDIR (or /tmp), removed with everything
// in it when the object goes. As a fixture's first member it outlives whatever the fixture
// opened inside it.
//
//   orv::test_support::TempDir temp_;
//   const std::filesystem::path dir_{temp_.path()};
#include <string>

namespace orv::test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orv::test_support
