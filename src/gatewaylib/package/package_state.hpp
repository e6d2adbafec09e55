#pragma once
// The gateway library's process-wide state, made once at the start of every process that
// contains the library, whether or not a gateway is started in it (the management server makes
// it too, before anything of the library runs):
//
//   auto gateway_package = gatewaylib::package::PackageState::Init();  // at start
//   ...                                                                // the process runs
//   gateway_package.reset();                                           // orderly exit
//
// In order: the gateway configuration stays the all-zero record (config::Global) until a
// node's start sets one; the local session cache; the one session updater, made idle (its
// writers start with the first session manager that writes asynchronously, never in a process
// that has none); the named errors of the auth token and OAuth steps with their built-in
// messages; the temporary folder, removed when the state goes.
#include <filesystem>
#include <memory>

#include "gatewaylib/package/temp_folder.hpp"

namespace orv::gatewaylib::package {

class PackageState {
 public:
  // Never fails: a temporary folder that cannot be made leaves an empty path, logged.
  static std::unique_ptr<PackageState> Init();

  const std::filesystem::path& temp_dir() const { return temp_.path(); }

 private:
  PackageState() = default;
  TempFolder temp_;
};

}  // namespace orv::gatewaylib::package
