#pragma once
// A JavaScript VM of one API (or the event handlers' VM): the core library, the user library
// named by "orv_js_path", the script API and every script file loaded into it.
//
// The VM keeps the bytecode of every source it ran. A run on a copy (middleware, virtual
// endpoints) gets a heap of the VM's pool (heap_pool.hpp) in which that bytecode was replayed
// once and whose memory is put back to that state before every run, so whatever a run changes
// (globals, built-in prototypes, anything it allocates) is gone when it ends; a run on the VM
// itself (event handlers) keeps its globals and runs one at a time. Every run, and every load,
// stops at the VM's time limit.
//
//   auto vm = JSVM::Init(spec, conf, log);           // null spec: the event handlers' VM
//   vm->LoadJSPaths({"mw.js"}, "/opt/middleware");
//   auto value = vm->RunOnCopy("handler.DoProcessRequest(...);");
//   auto same = vm->CallOnCopy("handler.DoProcessRequest", {request_json, session_json});
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/jsvm/engine/heap_pool.hpp"
#include "gatewaylib/jsvm/engine/script_heap.hpp"
#include "gatewaylib/jsvm/scriptapi/script_host.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::jsvm {

class JSVM {
 public:
  // Prepares a VM; `spec` may be null (the event handlers' VM). When the core library does not run,
  // "Could not load OrvJS" is logged and the VM is not Ready: every run fails.
  static std::shared_ptr<JSVM> Init(std::shared_ptr<const apispec::APISpec> spec,
                                    std::shared_ptr<const config::Config> conf, log::Entry log);

  bool Ready() const { return ready_; }
  std::chrono::seconds Timeout() const { return host_.timeout; }
  const ScriptHost& Host() const { return host_; }

  // Runs each file (joined to `prefix` when that is not empty), in order; a file that does not
  // open or does not run is logged and skipped.
  void LoadJSPaths(const std::vector<std::string>& paths, const std::string& prefix);
  // Runs source text in the VM and keeps it for its copies.
  Status LoadSource(std::string_view source, std::string_view name);

  // Evaluates `code` on a copy of the VM; the value as text. kTimeout past the limit.
  ScriptResult RunOnCopy(std::string_view code) const;
  // Runs `function(arguments...);` on a copy of the VM, each argument JSON text, as RunOnCopy
  // would run that source text (without compiling it when `function` names a function by a
  // dotted path and the arguments are JSON).
  // With `raw` (see ScriptHeap::CallByName) the function must be such a path: nothing runs,
  // and the call fails, when it is not.
  ScriptResult CallOnCopy(std::string_view function,
                          std::initializer_list<std::string_view> json_arguments,
                          const RawMember* raw = nullptr) const;
  // The largest request body a middleware run takes: its heap holds the body, the script's
  // work on it and, for a body the script changed, the body again with its encoded answer (a
  // larger one is refused before the run).
  static constexpr std::size_t kMaxScriptBody = HeapPool::kArenaCapacity / 16;
  // The JSON text of an empty session, as runs are given it.
  const std::string& EmptySessionText() const { return common_arguments_.front(); }
  // SpecToJson(spec, log), taken from the VM's own when `spec` is the VM's API.
  std::string_view SpecText(const apispec::APISpec* spec, const log::Entry& log,
                            std::string& scratch) const;
  // The VM's copies (their number and memory).
  const HeapPool& Copies() const { return copies_; }
  // Evaluates `code` on the VM itself, one run at a time.
  ScriptResult RunOnVM(std::string_view code);

 private:
  JSVM() = default;
  // Gives a new heap the script API and replays every kept source in it.
  Status Prepare(ScriptHeap& heap) const;
  // A copy of the VM for one run, given back when the lease ends.
  Result<HeapPool::Lease> TakeCopy() const;

  std::shared_ptr<const apispec::APISpec> spec_;
  ScriptHost host_;
  bool ready_ = false;
  std::vector<std::string> bytecode_;  // every source the VM ran, in order
  // Argument texts many calls pass (an empty session, then the spec object when it encoded,
  // then a blank middleware request), kept decoded in copies.
  std::vector<std::string> common_arguments_;
  bool has_spec_text_ = false;  // common_arguments_[1] is the spec object
  mutable std::mutex vm_mutex_;        // the VM's own heap (loads, runs) and `bytecode_`
  std::unique_ptr<ScriptHeap> vm_;
  mutable HeapPool copies_{&host_, HeapPool::DefaultMaxKept(), HeapPool::kArenaCapacity};
};

// The JSON text of the spec object given to middleware and virtual endpoint functions:
// {"APIID", "OrgID", "config_data"}.
std::string SpecToJson(const apispec::APISpec* spec, const log::Entry& log);

// A script file's whole text; the error names the path.
Result<std::string> ReadScriptFile(const std::string& path);

// A time limit the way logs show it ("5s").
std::string DurationText(std::chrono::seconds d);

}  // namespace orv::gatewaylib::jsvm
