#pragma once
// The Python driver: co-process hooks run in an interpreter embedded in the gateway process.
// The plug-in side is the module "dispatcher" on the interpreter's search path, whose class
// "OrvDispatcher" is made once with the bundle root; its "dispatch_hook" takes the serialised
// object (bytes) and gives (bytes, length), its "load_bundle" takes a bundle's folder.
//
//   auto driver = NewPythonDispatcher(conf);   // once, at the first API with driver "python"
//   wire::SetLoadedDriver("python", *driver);
//
// One call into Python at a time (a lock of the driver), each holding the interpreter's lock.
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/coprocess/wire/dispatcher.hpp"

namespace orv::gatewaylib::dlpython {

// The interpreter's search path and the bundle root of a configuration: the prefix
// (python_path_prefix, else the program's folder) + "coprocess/python", that + "orv", the
// prefix + "coprocess/python/proto", and middleware_path + "bundles".
struct PythonPaths {
  std::vector<std::string> search;
  std::string bundle_root;
};
PythonPaths PythonPathsFor(const config::Config& conf);

// Starts the interpreter (python_version, the newest when empty) and makes the one instance of
// "OrvDispatcher". Errors: "python version '<v>' doesn't exist", or why the module, the class or
// the instance could not be had.
Result<std::shared_ptr<coprocess::wire::Dispatcher>> NewPythonDispatcher(const config::Config& conf);

}  // namespace orv::gatewaylib::dlpython
