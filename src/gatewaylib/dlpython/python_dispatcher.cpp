/*
 * Passes the gateway's hooks to one Python object living in an interpreter inside this process.
 * NewPythonDispatcher sets the module search path and the plug-in data store, finds and starts the
 * Python library, then creates the object that later calls share. Dispatch sends a serialised
 * object through CallHook and parses the bytes that come back, while HandleMiddlewareCache hands
 * over a bundle folder and can only log its failures. Both take the driver's mutex first and the
 * interpreter's lock second.
 */
#include "gatewaylib/dlpython/python_dispatcher.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "gatewaylib/dlpython/exported.hpp"
#include "gatewaylib/dlpython/python_api.hpp"
#include "gatewaylib/dlpython/python_config.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::dlpython {
namespace {

using coprocess::wire::Object;

log::Entry PythonLog() { return log::Get().WithField("prefix", "python"); }
log::Entry CoprocessLog() { return log::Get().WithField("prefix", "coprocess"); }

// A reference this code owns, released (under the interpreter's lock) when it goes.
class Owned {
 public:
  // Takes over one reference without adding its own. The API table is held by reference and must
  // outlive this object.
  Owned(const PythonApi& api, PyObj object) : api_(api), object_(object) {}
  ~Owned() {
    if (object_ != nullptr) api_.Py_DecRef(object_);
  }
  // A copy would release the same reference a second time.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  PyObj get() const { return object_; }

 private:
  const PythonApi& api_;
  PyObj object_;
};

class PythonDispatcher : public coprocess::wire::Dispatcher {
 public:
  PythonDispatcher(const PythonApi& api, PyObj instance) : api_(api), instance_(instance) {}

  Result<Object> Dispatch(const Object& object) override {
    std::string bytes;
    if (!object.SerializeToString(&bytes)) return Fail("cannot serialise the object");
    std::string answer;
    {
      // Locals go in reverse order, so the interpreter's lock is given up before the mutex.
      // Serialising and parsing stay outside this block and do not hold up other callers.
      std::lock_guard lock(calls_);
      PythonLock held(api_);
      auto got = CallHook(bytes);
      if (!got) return std::unexpected(got.error());
      // The answer is a plain C++ string by now, so nothing after the block depends on a Python
      // object.
      answer = std::move(*got);
    }
    Object returned;
    if (!returned.ParseFromString(answer)) {
      PythonLog().Error("proto: cannot parse invalid wire-format data");
      return Fail("proto: cannot parse invalid wire-format data", ErrorKind::kInvalidArgument);
    }
    return returned;
  }

  void DispatchEvent(std::string_view) override {}  // events do not reach Python plug-ins

  void HandleMiddlewareCache(const apidef::BundleManifest&, const std::string& bundle_dir) override {
    std::lock_guard lock(calls_);
    PythonLock held(api_);
    auto method = PyObjectGetAttr(api_, instance_, "load_bundle");
    if (!method) {
      PythonLog().Error(method.error().message);
      return;
    }
    // Declared after `held`, so the reference is released while the interpreter's lock is still in
    // place. Moving it above the lock would break that.
    Owned owned_method(api_, *method);
    auto args = PyTupleNew(api_, 1);
    if (!args) {
      PythonLog().Error(args.error().message);
      api_.PyErr_Print();
      return;
    }
    Owned owned_args(api_, *args);
    if (auto set = PyTupleSetItem(api_, *args, 0, bundle_dir); !set) {
      PythonLog().Error(set.error().message);
      api_.PyErr_Print();
      return;
    }
    auto result = PyObjectCallObject(api_, *method, *args);
    if (!result) {
      PythonLog().Error(result.error().message);
      api_.PyErr_Print();
      return;
    }
    // The return value of load_bundle is not looked at; its reference still has to be given back.
    api_.Py_DecRef(*result);
  }

  void Reload() override {}

 private:
  // Under both locks.
  Result<std::string> CallHook(const std::string& bytes) {
    // Looks the method up on each call, packs the bytes into a one-element tuple, calls, and
    // copies the bytes out of the (bytes, length) answer.
    auto method = PyObjectGetAttr(api_, instance_, "dispatch_hook");
    if (!method) {
      PythonLog().Error(method.error().message);
      api_.PyErr_Print();
      return std::unexpected(method.error());
    }
    Owned owned_method(api_, *method);
    auto arg = PyBytesFromString(api_, bytes);
    if (!arg) return std::unexpected(arg.error());
    auto args = PyTupleNew(api_, 1);
    if (!args) {
      // Neither a tuple nor an Owned holds the bytes object yet, so this exit has to release it by
      // hand.
      api_.Py_DecRef(*arg);
      return std::unexpected(args.error());
    }
    Owned owned_args(api_, *args);
    // CPython's PyTuple_SetItem takes over the item's reference, even when it fails, which is why
    // `arg` is not released from here on.
    if (auto set = PyTupleSetItem(api_, *args, 0, *arg); !set) return std::unexpected(set.error());
    auto result = PyObjectCallObject(api_, *method, *args);
    if (!result) {
      PythonLog().Error(result.error().message);
      api_.PyErr_Print();
      return std::unexpected(result.error());
    }
    Owned owned_result(api_, *result);
    auto fail = [&](const Error& error) -> Result<std::string> {
      PythonLog().Error(error.message);
      api_.PyErr_Print();
      return std::unexpected(error);
    };
    // Tuple items are borrowed references in CPython: they live as long as owned_result does and
    // must not be released or wrapped in Owned.
    auto data = PyTupleGetItem(api_, *result, 0);
    if (!data) return fail(data.error());
    auto length = PyTupleGetItem(api_, *result, 1);
    if (!length) return fail(length.error());
    // PyLong_AsLong gives -1 for an item that is not an integer, so such an answer arrives here as
    // a length of -1.
    auto copied = PyBytesAsString(api_, *data, api_.PyLong_AsLong(*length));
    if (!copied) return fail(copied.error());
    return copied;
  }

  const PythonApi& api_;
  PyObj instance_;
  // Taken before the interpreter's lock in both methods that call Python; the opposite order in
  // one of them could deadlock two threads.
  std::mutex calls_;
};

// Follows Linux's link to the running program: "/opt/gw/bin/gateway" gives "/opt/gw/bin". If the
// link cannot be read, the current folder stands in.
std::string ProgramFolder() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : program.parent_path().string();
}

}  // namespace

PythonPaths PythonPathsFor(const config::Config& conf) {
  std::string prefix = conf.CoProcessOptions.PythonPathPrefix;
  if (prefix.empty()) {
    prefix = ProgramFolder();
    CoprocessLog().Debug("Python path prefix isn't set, using '" + prefix + "'");
  }
  namespace fs = std::filesystem;
  // With the prefix "/opt/gw" and the middleware path "/var/mw" the search list becomes
  // "/opt/gw/coprocess/python", its "orv" and "proto" subfolders, and last "/var/mw/bundles".
  fs::path base = fs::path(prefix) / "coprocess" / "python";
  PythonPaths paths;
  paths.search = {base.string(), (base / "orv").string(), (base / "proto").string()};
  paths.bundle_root = (fs::path(conf.MiddlewarePath) / "bundles").string();
  paths.search.push_back(paths.bundle_root);
  return paths;
}

Result<std::shared_ptr<coprocess::wire::Dispatcher>> NewPythonDispatcher(
    const config::Config& conf) {
  // Shared by all calls, so two APIs starting at once cannot interleave the process-wide setup
  // below.
  static std::mutex starting;
  std::lock_guard start_lock(starting);
  PythonPaths paths = PythonPathsFor(conf);
  // Has to come before the module "dispatcher" is loaded, as that is looked up on this path.
  SetPythonPath(paths.search);
  SetPluginDataStore(std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(),
                                                             "coprocess-data:", false));

  const char* search_path = std::getenv("PATH");
  const std::string& wanted = conf.CoProcessOptions.PythonVersion;
  // Keeps the version selected before a failure, for the messages below. An unset PATH is passed
  // as an empty string and ends in this branch too.
  FoundPython partial;
  auto found = FindPythonConfig(wanted, SystemSearch(search_path ? search_path : ""), &partial);
  if (!found) {
    CoprocessLog()
        .WithError(found.error().message)
        .Error("Python version '" + partial.version + "' doesn't exist");
    return Fail("python version '" + partial.version + "' doesn't exist", ErrorKind::kNotFound);
  }
  auto api = StartPython(found->library_path);
  if (!api) {
    CoprocessLog().WithError(api.error().message).Error("Couldn't initialize Python");
    return std::unexpected(api.error());
  }
  CoprocessLog().Info("Python version '" + found->version + "' loaded");

  // The dispatcher made at the end keeps this reference, so the API table must outlive the local
  // `api`.
  const PythonApi& py = **api;
  PythonLock held(py);
  auto dict = LoadModuleDict(py, "dispatcher");
  if (!dict) {
    py.PyErr_Print();
    CoprocessLog().WithError(dict.error().message).Error("Couldn't initialize Python dispatcher");
    return std::unexpected(dict.error());
  }
  auto cls = GetItem(py, *dict, "OrvDispatcher");
  if (!cls) {
    CoprocessLog().WithError(cls.error().message).Error("Couldn't initialize Python dispatcher");
    return std::unexpected(cls.error());
  }
  auto args = PyTupleNew(py, 1);
  if (!args) return std::unexpected(args.error());
  Owned owned_args(py, *args);
  if (auto set = PyTupleSetItem(py, *args, 0, paths.bundle_root); !set) {
    PythonLog().Error(set.error().message);
    py.PyErr_Print();
    return std::unexpected(set.error());
  }
  auto instance = PyObjectCallObject(py, *cls, *args);
  if (!instance) {
    PythonLog().Error(instance.error().message);
    py.PyErr_Print();
    CoprocessLog().Error(instance.error().message);
    return std::unexpected(instance.error());
  }
  // The new instance is not wrapped in Owned, because its reference passes to the dispatcher and
  // has to survive this function.
  return std::make_shared<PythonDispatcher>(py, *instance);
}

}  // namespace orv::gatewaylib::dlpython
