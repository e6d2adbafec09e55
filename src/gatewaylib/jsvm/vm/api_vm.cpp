/*
 * Finds or builds the JavaScript VM that the steps of one loaded API share. ApiVM looks in a
 * process-wide registry, and on a miss PrepareVM makes the VM, loads the middleware files and then
 * the code of the virtual endpoints. The registry holds weak pointers on both sides, so a VM lives
 * only as long as somebody else holds it. A source that fails to load is logged and the rest are
 * still tried.
 */
#include "gatewaylib/jsvm/vm/api_vm.hpp"

#include <map>
#include <mutex>

#include "lib/base64/base64.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

using ApiKey = std::weak_ptr<const middleware::ApiContext>;

// owner_less orders the keys by shared ownership, not by address, so an entry keeps its place in
// the map after its API context is gone and can still be erased.
struct Registry {
  std::mutex mutex;
  std::map<ApiKey, std::weak_ptr<JSVM>, std::owner_less<ApiKey>> vms;
};

Registry& Vms() {
  static Registry registry;
  return registry;
}

std::shared_ptr<JSVM> PrepareVM(const middleware::ApiContext& api) {
  const apispec::APISpec& spec = *api.spec;
  auto vm = JSVM::Init(api.spec, spec.GlobalConfig, log::Get().Base());
  // Without the core library every load below would be refused; the caller gets the VM as it is.
  if (!vm->Ready()) return vm;
  const auto& hooks = spec.def().CustomMiddleware;
  if (hooks.Driver.empty() || hooks.Driver == "otto") {
    std::vector<std::string> paths;
    if (!hooks.AuthCheck.Name.empty() && !hooks.AuthCheck.Path.empty()) {
      paths.push_back(hooks.AuthCheck.Path);
    }
    for (const auto* list : {&hooks.Pre, &hooks.Post, &hooks.PostKeyAuth}) {
      for (const auto& hook : *list) {
        if (!hook.Path.empty()) paths.push_back(hook.Path);
      }
    }
    vm->LoadJSPaths(paths, "");
  }
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const auto& rule : rules) {
      if (rule.Status == apispec::URLStatus::kVirtualPath) {
        PreloadVirtualMetaCode(rule.VirtualPathSpec, *vm);
      }
    }
  }
  return vm;
}

}  // namespace

std::shared_ptr<JSVM> ApiVM(const std::shared_ptr<const middleware::ApiContext>& api) {
  if (!api || !api->spec || !api->spec->GlobalConfig || !api->spec->GlobalConfig->EnableJSVM) {
    return nullptr;
  }
  auto& registry = Vms();
  // Held through PrepareVM, so that two first calls for one API cannot build two VMs.
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.vms, [](const auto& entry) { return entry.first.expired(); });
  if (auto found = registry.vms.find(api); found != registry.vms.end()) {
    // The context may outlive its VM; lock() then gives null and a new VM replaces the entry.
    if (auto vm = found->second.lock()) return vm;
  }
  auto vm = PrepareVM(*api);
  registry.vms[api] = vm;
  return vm;
}

void PreloadVirtualMetaCode(const apidef::VirtualMeta& entry, JSVM& vm) {
  const auto& log = vm.Host().log;
  std::string source;
  if (entry.FunctionSourceType == "blob") {
    if (vm.Host().config != nullptr && vm.Host().config->DisableVirtualPathBlobs) {
      log.Error("[JSVM] Blobs not allowed on this node");
      return;
    }
    log.Debug("Loading JS blob");
    auto decoded = base64::StdDecode(entry.FunctionSourceURI);
    if (!decoded) {
      log.WithError("illegal base64 data").Error("Failed to load blob JS");
      return;
    }
    source = std::move(*decoded);
  } else if (entry.FunctionSourceType == "file") {
    log.Debug("Loading JS Endpoint File: " + entry.FunctionSourceURI);
    auto text = ReadScriptFile(entry.FunctionSourceURI);
    if (!text) {
      log.WithError(text.error().message).Error("Failed to open Endpoint JS");
      return;
    }
    source = std::move(*text);
  } else {
    log.Error("Type must be either file or blob (base64)!");
    return;
  }
  if (auto loaded = vm.LoadSource(source, entry.ResponseFunctionName); !loaded) {
    log.WithError(loaded.error().message).Error("Could not load virtual endpoint JS");
  }
}

}  // namespace orv::gatewaylib::jsvm
