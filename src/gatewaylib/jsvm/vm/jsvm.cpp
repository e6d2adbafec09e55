/*
 * Keeps one script heap per JSVM and a pool of copies that replay the same bytecode. Init runs the
 * core library, an optional user library and the response helper, and sets ready_ last; until then
 * loads and runs are refused. LoadSource runs a source in the VM, adds it to the replay list
 * bytecode_ and invalidates the copies. RunOnVM works in the shared heap under vm_mutex_, so its
 * state stays between runs, while RunOnCopy and CallOnCopy each lease a copy.
 */
#include "gatewaylib/jsvm/vm/jsvm.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gatewaylib/config/global.hpp"
#include "gatewaylib/jsvm/scriptapi/script_json.hpp"
#include "gatewaylib/jsvm/scriptapi/script_api.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// The spec object's JSON text, or the encoder's error.
Result<std::string> SpecObjectText(const apispec::APISpec& spec) {
  record::OrderedJson object;
  object["APIID"] = spec.def().APIID;
  object["OrgID"] = spec.def().OrgID;
  object["config_data"] = spec.def().ConfigData;
  try {
    return record::DumpJson(object);
  } catch (const std::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }
}

// The core library's and the response helper's bytecode, compiled once per process.
const std::vector<std::string>& BuiltInBytecode() {
  // Core library first, helper second: Init relies on these indexes. A source that does not
  // compile leaves an empty string, which keeps the places right.
  static const std::vector<std::string> compiled = [] {
    std::vector<std::string> out;
    for (auto source : {CoreLibrarySource(), ResponseHelperSource()}) {
      auto bytecode = ScriptHeap::Compile(source, "orvjs");
      out.push_back(bytecode ? *bytecode : std::string());
    }
    return out;
  }();
  return compiled;
}

}  // namespace

Result<std::string> ReadScriptFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": no such file or directory", ErrorKind::kNotFound);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DurationText(std::chrono::seconds d) { return std::to_string(d.count()) + "s"; }

// Never returns null: when the core library fails, the VM comes back without a heap and with
// ready_ unset, and callers learn of it through Ready() or from the refusal of a load or run.
std::shared_ptr<JSVM> JSVM::Init(std::shared_ptr<const apispec::APISpec> spec,
                                 std::shared_ptr<const config::Config> conf, log::Entry log) {
  std::shared_ptr<JSVM> vm(new JSVM());
  vm->host_.log = log.WithField("prefix", "jsvm");
  vm->host_.raw_log = &log::GetRaw();
  vm->spec_ = spec;
  vm->host_.spec = vm->spec_.get();
  // A VM made without a configuration reads the node's.
  vm->host_.config = conf ? conf : config::Global();
  int configured = conf != nullptr ? conf->JSVMTimeout : 0;
  if (configured > 0) {
    vm->host_.timeout = std::chrono::seconds(configured);
    vm->host_.log.Debug("Custom JSVM timeout: " + DurationText(vm->host_.timeout));
  } else {
    vm->host_.log.Debug("Default JSVM timeout used: " + DurationText(vm->host_.timeout));
  }
  vm->vm_ = std::make_unique<ScriptHeap>(&vm->host_);
  RegisterNativeFunctions(*vm->vm_);
  vm->vm_->StartRun(vm->host_.timeout);
  const auto& built_in = BuiltInBytecode();
  if (auto core = vm->vm_->RunBytecode(built_in[0]); built_in[0].empty() || !core) {
    vm->host_.log.WithError(core ? "core library does not compile" : core.error().message)
        .Error("Could not load OrvJS");
    vm->vm_.reset();
    return vm;
  }
  vm->bytecode_.push_back(built_in[0]);
  if (conf != nullptr && !conf->OrvJSPath.empty()) {
    if (auto source = ReadScriptFile(conf->OrvJSPath)) {
      auto compiled = ScriptHeap::Compile(*source, conf->OrvJSPath);
      Status ran = compiled ? vm->vm_->RunBytecode(*compiled)
                            : Status(std::unexpected(compiled.error()));
      // Goes onto the replay list only if it ran, so copies do without a user library that failed
      // here.
      if (ran) {
        vm->bytecode_.push_back(*compiled);
      } else {
        vm->host_.log.WithError(ran.error().message).Error("Could not load user's OrvJS");
      }
    }
  }
  // A new time limit, so that a slow user library does not eat into the helper's.
  vm->vm_->StartRun(vm->host_.timeout);
  if (vm->vm_->RunBytecode(built_in[1])) vm->bytecode_.push_back(built_in[1]);
  // The order counts: SpecText hands out index 1, which holds the spec's text only when
  // has_spec_text_ is set. Without a spec, the blank request's text takes that place.
  vm->common_arguments_ = {record::ToJson(user::SessionState{})};
  if (spec != nullptr) {
    if (auto text = SpecObjectText(*spec)) {
      vm->common_arguments_.push_back(std::move(*text));
      vm->has_spec_text_ = true;
    }
  }
  // The request object of middleware: each run's has these keys, and its members that no
  // request changes (the lists a script fills, the overrides) come decoded. (A virtual
  // endpoint's request has few such members: decoding it whole costs no more.)
  platform::http::Request blank;
  blank.method = "GET";
  blank.target = "/";
  blank.path = "/";
  if (auto text = MiniRequestJson(blank)) vm->common_arguments_.push_back(std::move(*text));
  vm->ready_ = true;
  return vm;
}

Status JSVM::LoadSource(std::string_view source, std::string_view name) {
  if (!ready_) return Fail("the JavaScript VM is not prepared", ErrorKind::kFailedPrecondition);
  // Compiled before the lock is taken, so a long source does not hold up runs on the VM.
  auto compiled = ScriptHeap::Compile(source, name);
  if (!compiled) return std::unexpected(compiled.error());
  std::lock_guard lock(vm_mutex_);
  vm_->StartRun(host_.timeout);
  if (auto ran = vm_->RunBytecode(*compiled); !ran) return ran;
  // Kept only once it ran, so that a copy replays exactly the sources that loaded.
  bytecode_.push_back(std::move(*compiled));
  // Copies made before this source lack it and must not be leased again.
  copies_.Invalidate();
  return Ok();
}

void JSVM::LoadJSPaths(const std::vector<std::string>& paths, const std::string& prefix) {
  for (const auto& listed : paths) {
    // With the prefix "mw", "a.js" becomes "mw/a.js", while an absolute path such as "/x/a.js"
    // replaces the prefix.
    std::string path =
        prefix.empty() ? listed : (std::filesystem::path(prefix) / listed).string();
    host_.log.Info("Loading JS File: " + path);
    auto source = ReadScriptFile(path);
    if (!source) {
      host_.log.WithError(source.error().message).Error("Failed to open JS middleware file");
      continue;
    }
    if (auto loaded = LoadSource(*source, path); !loaded) {
      host_.log.WithError(loaded.error().message).Error("Failed to load JS middleware");
    }
  }
}

Status JSVM::Prepare(ScriptHeap& heap) const {
  std::vector<std::string> sources;
  {
    std::lock_guard lock(vm_mutex_);
    // Taken as a copy, so that the replay runs without the lock and runs on the VM can go on
    // meanwhile.
    sources = bytecode_;
  }
  heap.StartRun(host_.timeout);
  RegisterNativeFunctions(heap);
  for (const auto& bytecode : sources) {
    // Each ran in the VM itself. A source that fails here alone is passed over, as a copy
    // would have it; a heap stopped at its time limit or out of room is not kept.
    auto ran = heap.RunBytecode(bytecode);
    if (!ran && (ran.error().Is(ErrorKind::kTimeout) || heap.arena()->Refused())) return ran;
  }
  heap.KeepDecoded(common_arguments_);
  return Ok();
}

Result<HeapPool::Lease> JSVM::TakeCopy() const {
  if (!ready_) return Fail("the JavaScript VM is not prepared", ErrorKind::kFailedPrecondition);
  auto heap = copies_.Take([this](ScriptHeap& fresh) { return Prepare(fresh); });
  // Started anew, since a fresh copy was prepared under a limit of its own; the caller's run gets
  // the full time.
  if (heap) (*heap)->StartRun(host_.timeout);
  return heap;
}

// What the script changes stays in the leased heap and out of the VM. vm_mutex_ is not held while
// it runs, so runs can go side by side.
ScriptResult JSVM::RunOnCopy(std::string_view code) const {
  auto heap = TakeCopy();
  if (!heap) return std::unexpected(heap.error());
  return (*heap)->Evaluate(code);
}

ScriptResult JSVM::CallOnCopy(std::string_view function,
                              std::initializer_list<std::string_view> json_arguments,
                              const RawMember* raw) const {
  auto heap = TakeCopy();
  if (!heap) return std::unexpected(heap.error());
  if (auto called = (*heap)->CallByName(function, json_arguments, raw)) {
    return std::move(*called);
  }
  // The fallback below builds plain script text, which has no place for the raw member.
  if (raw != nullptr) {
    return Fail("not a function: " + std::string(function), ErrorKind::kInvalidArgument);
  }
  // Called as text instead: f with the arguments 1 and {"a":2} gives f(1, {"a":2}); and a function
  // that does not exist then fails as a script error.
  std::string code(function);
  code += '(';
  for (bool first = true; auto argument : json_arguments) {
    if (!first) code += ", ";
    code += argument;
    first = false;
  }
  code += ");";
  return (*heap)->Evaluate(code);
}

ScriptResult JSVM::RunOnVM(std::string_view code) {
  if (!ready_) return Fail("the JavaScript VM is not prepared", ErrorKind::kFailedPrecondition);
  std::lock_guard lock(vm_mutex_);
  // Started once the lock is held, so the wait for another run does not count against this one's
  // limit.
  vm_->StartRun(host_.timeout);
  return vm_->Evaluate(code);
}

std::string_view JSVM::SpecText(const apispec::APISpec* spec, const log::Entry& log,
                                std::string& scratch) const {
  // Only the VM's own spec, matched by address, can have its text ready. Otherwise the text goes
  // into scratch, which must outlive the returned view.
  if (spec != nullptr && spec == spec_.get() && has_spec_text_) {
    return common_arguments_[1];
  }
  scratch = SpecToJson(spec, log);
  return scratch;
}

// A null spec and a failed encoding both give an empty text; only the failure is logged.
std::string SpecToJson(const apispec::APISpec* spec, const log::Entry& log) {
  if (spec == nullptr) return "";
  auto text = SpecObjectText(*spec);
  if (!text) {
    log.WithError(text.error().message)
        .Error("Failed to encode configuration data: " + text.error().message);
    return "";
  }
  return *text;
}

}  // namespace orv::gatewaylib::jsvm
