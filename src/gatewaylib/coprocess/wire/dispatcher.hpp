#pragma once
// What every plug-in runtime driver offers, and the process-wide table of the drivers loaded,
// by the driver name an API definition gives (`custom_middleware` `driver`).
//
//   if (auto driver = wire::LoadedDriver("python")) auto answer = driver->Dispatch(object);
//
// Bundle loading fills the table while other APIs serve requests: readers take a snapshot.
#include <memory>
#include <string>
#include <string_view>

#include "gatewaylib/apidef/middleware.hpp"
#include "gatewaylib/coprocess/wire/messages.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::coprocess::wire {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Runs the hook the object names and gives the object the plug-in returned.
  virtual Result<Object> Dispatch(const Object& object) = 0;
  // Hands an event (JSON text) to the runtime.
  virtual void DispatchEvent(std::string_view event) = 0;
  // Loads one unpacked plug-in bundle into the runtime.
  virtual void HandleMiddlewareCache(const apidef::BundleManifest& manifest,
                                     const std::string& bundle_dir) = 0;
  // Reloads the runtime's plug-ins.
  virtual void Reload() = 0;
};

// "python", "lua" and "grpc": the co-process drivers an API may name.
bool SupportedDriver(std::string_view driver);

// The driver loaded under `name`; null when none is.
std::shared_ptr<Dispatcher> LoadedDriver(std::string_view name);
// Adds (or replaces) a loaded driver.
void SetLoadedDriver(const std::string& name, std::shared_ptr<Dispatcher> driver);
// Removes every loaded driver (tests).
void ClearLoadedDrivers();

}  // namespace orv::gatewaylib::coprocess::wire
