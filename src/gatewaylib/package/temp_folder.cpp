/*
 * Makes a uniquely named folder on construction and deletes it with its contents on destruction.
 * An empty path marks failure and tells the destructor there is nothing to remove.
 */
#include "gatewaylib/package/temp_folder.hpp"

#include <cstdlib>
#include <string>

namespace orv::gatewaylib::package {

TempFolder::TempFolder() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  std::string pattern = (tmp / "orv-middleware-path-XXXXXX").string();
  // mkdtemp writes the unique suffix over the X's in place, so it needs a writable buffer.
  if (char* made = ::mkdtemp(pattern.data())) path_ = made;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orv::gatewaylib::package
