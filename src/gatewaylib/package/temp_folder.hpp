#pragma once
// A process's temporary folder of the gateway library: "orv-middleware-path-" and a unique
// suffix in the system's temporary folder (TMPDIR, else /tmp), made when the object is made and
// removed with everything in it when the object goes (orderly exit).
#include <filesystem>

namespace orv::gatewaylib::package {

class TempFolder {
 public:
  // An empty path when the folder could not be made: nothing needs it to start.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orv::gatewaylib::package
