#include "gatewaylib/jsvm/engine/script_heap.hpp"

#include <time.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>

#include "gatewaylib/jsvm/engine/json_push.hpp"
#include "lib/log/logger.hpp"

extern "C" duk_bool_t orv_jsvm_exec_timeout(void* heap_udata) {
  if (heap_udata == nullptr) return 0;
  return static_cast<orv::gatewaylib::jsvm::ScriptHeap*>(heap_udata)->ShouldStop() ? 1 : 0;
}

extern "C" duk_bool_t orv_jsvm_poll_timeout(void* heap_udata) {
  if (heap_udata == nullptr) return 0;
  return static_cast<orv::gatewaylib::jsvm::ScriptHeap*>(heap_udata)->PollRun() ? 1 : 0;
}

namespace {
// The heap whose call into the interpreter this thread is in (the innermost), or null.
thread_local orv::gatewaylib::jsvm::ScriptHeap* t_calling_heap = nullptr;
}  // namespace

extern "C" void* orv_jsvm_stopped_context() {
  auto* heap = t_calling_heap;
  return heap != nullptr && heap->PollRun() ? heap->ctx() : nullptr;
}

extern "C" double orv_jsvm_random_double(void*) {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

namespace orv::gatewaylib::jsvm {
namespace {

// Reached only for errors outside a protected call, which this library never makes.
void FatalScriptError(void*, const char* message) {
  log::Get().WithField("prefix", "jsvm").Fatal(std::string("JavaScript interpreter fault: ") +
                                               (message != nullptr ? message : ""));
  std::abort();
}

// A name a script can call as `name(...)`: identifiers of ASCII letters, digits, '_' and '$',
// joined by dots.
bool IsNamePath(std::string_view name) {
  bool segment_start = true;
  for (char c : name) {
    bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
    bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (c == '.') {
      if (segment_start) return false;
      segment_start = true;
    } else if (letter || (digit && !segment_start)) {
      segment_start = false;
    } else {
      return false;
    }
  }
  return !segment_start;
}

// The global stash's property holding the values of KeepDecoded.
constexpr const char* kKeptValues = "orvKeptArguments";

// What CallNamed works on. The interpreter reports a script's error by a long jump out of
// the call, past CallNamed's own frame: everything with a destructor lives here, in the
// caller's frame, never in CallNamed's.
struct NamedCall {
  std::string_view name;
  std::span<const std::string_view> arguments;
  const std::vector<std::string>& kept_texts;
  const std::vector<std::vector<PlainMember>>& kept_shapes;  // PlainMembers of each kept text
  const RawMember* raw;    // set on the first argument, when not null
  std::vector<bool> used;  // kept values already given to this call
  bool ran = false;        // false: nothing was called
};

// One of the kept values: the array of them on the stack and an index in it.
struct KeptValue {
  duk_idx_t values;
  std::size_t index;
};

// [] -> [the kept value udata (a KeptValue) names]
void PushKeptValue(duk_context* ctx, void* udata) {
  const auto& kept = *static_cast<const KeptValue*>(udata);
  duk_get_prop_index(ctx, kept.values, static_cast<duk_uarridx_t>(kept.index));
}

// Pushes the kept value for `argument` when there is one not yet used in this call: one of
// the same text, or else one of the same keys, its differing members decoded in place.
// `values`: the array of the kept values on the stack.
bool PushKept(duk_context* ctx, duk_idx_t values, std::string_view argument,
              const NamedCall& call, std::vector<bool>& used) {
  const auto& texts = call.kept_texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (used[i] || texts[i] != argument) continue;
    used[i] = true;
    KeptValue kept{values, i};
    PushKeptValue(ctx, &kept);
    return true;
  }
  if (argument.empty() || argument.front() != '{') return false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (used[i] || call.kept_shapes[i].empty()) continue;
    KeptValue kept{values, i};
    if (FillPlainJson(ctx, argument, call.kept_shapes[i], PushKeptValue, &kept)) {
      used[i] = true;
      return true;
    }
  }
  return false;
}

duk_ret_t DecodeJson(duk_context* ctx, void*) {
  duk_json_decode(ctx, -1);
  return 1;
}

// [] -> [value of the JSON text at udata (a std::string_view)]
duk_ret_t DecodeArgument(duk_context* ctx, void* udata) {
  const auto& text = *static_cast<const std::string_view*>(udata);
  if (PushPlainJson(ctx, text)) return 1;
  duk_push_lstring(ctx, text.data(), text.size());
  duk_json_decode(ctx, -1);
  return 1;
}

// [] -> [value]; the value is undefined when nothing was called.
duk_ret_t CallNamed(duk_context* ctx, void* udata) {
  auto& call = *static_cast<NamedCall*>(udata);
  const auto count = static_cast<duk_idx_t>(call.arguments.size());
  duk_require_stack(ctx, count + 5);
  // [kept]: the array of the kept values (undefined when none were kept), read once per call.
  const duk_idx_t kept = duk_get_top(ctx);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kKeptValues);
  duk_remove(ctx, -2);
  const duk_idx_t base = kept + 1;
  for (const std::string_view& argument : call.arguments) {
    if (PushKept(ctx, kept, argument, call, call.used)) continue;
    if (duk_safe_call(ctx, DecodeArgument, const_cast<std::string_view*>(&argument), 0, 1) !=
        DUK_EXEC_SUCCESS) {
      return 0;
    }
  }
  if (call.raw != nullptr && count > 0 && duk_is_object(ctx, base)) {
    duk_push_lstring(ctx, call.raw->bytes.data(), call.raw->bytes.size());
    duk_put_prop_lstring(ctx, base, call.raw->key.data(), call.raw->key.size());
  }
  // [args... holder target]: the holder is the object the last name is read from.
  duk_push_undefined(ctx);
  duk_push_global_object(ctx);
  std::string_view rest = call.name;
  for (bool first = true;; first = false) {
    if (!duk_is_object(ctx, -1)) return 0;
    auto dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    duk_get_prop_lstring(ctx, -1, segment.data(), segment.size());
    // A plain name is called as a function (this undefined), a path as a method of its holder.
    if (first && dot == std::string_view::npos) {
      duk_remove(ctx, -2);
    } else {
      duk_remove(ctx, -3);
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (!duk_is_callable(ctx, -1)) return 0;
  // [kept args... holder function] -> [function holder args...]
  duk_insert(ctx, base);
  duk_insert(ctx, base + 1);
  duk_remove(ctx, kept);
  call.ran = true;
  duk_call_method(ctx, count);
  return 1;
}

duk_ret_t DumpCompiled(duk_context* ctx, void*) {
  // [source file_name] -> [buffer]
  duk_compile(ctx, 0);
  duk_dump_function(ctx);
  return 1;
}

// The monotonic clock as of the last tick (the steady clock's epoch, a tick behind at most).
std::chrono::steady_clock::time_point CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

class ScriptHeap::CallScope {
 public:
  explicit CallScope(ScriptHeap& heap)
      : heap_(heap), outer_(heap.in_call_), outer_heap_(t_calling_heap) {
    heap_.in_call_ = true;
    t_calling_heap = &heap_;
  }
  ~CallScope() {
    heap_.in_call_ = outer_;
    t_calling_heap = outer_heap_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  ScriptHeap& heap_;
  bool outer_;
  ScriptHeap* outer_heap_;
};

ScriptHeap::ScriptHeap(const ScriptHost* host, std::unique_ptr<ScriptArena> arena)
    : arena_(std::move(arena)), host_(host) {
  if (arena_ != nullptr) {
    ctx_ = duk_create_heap(ArenaAllocate, ArenaReallocate, ArenaFree, this, FatalScriptError);
  } else {
    ctx_ = duk_create_heap(SystemAllocate, SystemReallocate, SystemFree, this, FatalScriptError);
  }
  if (ctx_ == nullptr) {
    FatalScriptError(nullptr, "out of memory creating a heap");
  }
}

// A heap in an arena holds nothing outside it: unmapping the region ends it.
ScriptHeap::~ScriptHeap() {
  if (arena_ == nullptr) duk_destroy_heap(ctx_);
}

void ScriptHeap::StartRun(std::chrono::steady_clock::duration limit) {
  deadline_ = std::chrono::steady_clock::now() + limit;
  interrupted_.store(false, std::memory_order_relaxed);
  stopped_ = false;
}

std::chrono::steady_clock::duration ScriptHeap::Remaining() const {
  auto left = deadline_ - std::chrono::steady_clock::now();
  return left.count() > 0 ? left : std::chrono::steady_clock::duration::zero();
}

bool ScriptHeap::TimedOut() const { return stopped_; }

bool ScriptHeap::ShouldStop() {
  if (stopped_) return true;
  if (interrupted_.load(std::memory_order_relaxed) ||
      std::chrono::steady_clock::now() >= deadline_) {
    stopped_ = true;
  }
  return stopped_;
}

bool ScriptHeap::PollStop() {
  if (stopped_) return true;
  if (interrupted_.load(std::memory_order_relaxed) || CoarseNow() >= deadline_) {
    stopped_ = true;
  }
  return stopped_;
}

std::unexpected<Error> ScriptHeap::PopFailure() {
  std::string text = duk_safe_to_stacktrace(ctx_, -1);
  duk_pop(ctx_);
  if (stopped_) return Fail(text, ErrorKind::kTimeout);
  if (arena_ != nullptr && arena_->Refused()) return Fail(text, ErrorKind::kExhausted);
  return Fail(text, ErrorKind::kInvalidArgument);
}

ScriptResult ScriptHeap::Compile(std::string_view source, std::string_view file_name) {
  ScriptHeap scratch(nullptr);
  duk_context* ctx = scratch.ctx_;
  duk_push_lstring(ctx, source.data(), source.size());
  duk_push_lstring(ctx, file_name.data(), file_name.size());
  if (duk_safe_call(ctx, DumpCompiled, nullptr, 2, 1) != DUK_EXEC_SUCCESS) {
    return scratch.PopFailure();
  }
  duk_size_t size = 0;
  const void* data = duk_get_buffer_data(ctx, -1, &size);
  std::string bytecode(static_cast<const char*>(data), size);
  duk_pop(ctx);
  return bytecode;
}

Status ScriptHeap::RunBytecode(const std::string& bytecode) {
  // Under protection from the start: a heap whose arena is full fails the run, not the process.
  auto load_and_run = [](duk_context* ctx, void* udata) -> duk_ret_t {
    const auto& code = *static_cast<const std::string*>(udata);
    void* buffer = duk_push_fixed_buffer(ctx, code.size());
    std::memcpy(buffer, code.data(), code.size());
    duk_load_function(ctx);
    duk_call(ctx, 0);
    return 0;
  };
  duk_int_t ran;
  {
    CallScope call(*this);
    ran = duk_safe_call(ctx_, load_and_run, const_cast<std::string*>(&bytecode), 0, 1);
  }
  if (ran != DUK_EXEC_SUCCESS) return PopFailure();
  duk_pop(ctx_);
  return Ok();
}

ScriptResult ScriptHeap::Evaluate(std::string_view source, std::string_view file_name) {
  duk_push_lstring(ctx_, file_name.data(), file_name.size());
  duk_int_t ran;
  {
    CallScope call(*this);
    ran = duk_pcompile_lstring_filename(ctx_, DUK_COMPILE_EVAL, source.data(), source.size());
    if (ran == 0) ran = duk_pcall(ctx_, 0);
  }
  if (ran != 0) return PopFailure();
  std::string text = ArgText(ctx_, -1);
  duk_pop(ctx_);
  return text;
}

std::optional<ScriptResult> ScriptHeap::CallByName(
    std::string_view name, std::span<const std::string_view> json_arguments,
    const RawMember* raw) {
  if (!IsNamePath(name)) return std::nullopt;
  std::string scratch;
  RawMember as_string;
  if (raw != nullptr) {
    as_string = {raw->key, StringBytes(raw->bytes, scratch)};
    raw = &as_string;
  }
  NamedCall call{name, json_arguments, kept_texts_, kept_shapes_, raw,
                 std::vector<bool>(kept_texts_.size())};
  duk_int_t ran;
  {
    CallScope scope(*this);
    ran = duk_safe_call(ctx_, CallNamed, &call, 0, 1);
  }
  if (ran != DUK_EXEC_SUCCESS && call.ran) return PopFailure();
  if (!call.ran) {
    duk_pop(ctx_);
    // Arguments that did not go in for want of time or room fail the call: the source text
    // would not fare better (and could not carry a raw member).
    if (stopped_) return Fail("execution timeout", ErrorKind::kTimeout);
    if (arena_ != nullptr && arena_->Refused()) {
      return Fail("the script heap cannot hold the call's arguments", ErrorKind::kExhausted);
    }
    return std::nullopt;
  }
  std::string text = ArgText(ctx_, -1);
  duk_pop(ctx_);
  return text;
}

void ScriptHeap::KeepDecoded(const std::vector<std::string>& texts) {
  struct Keeping {
    const std::vector<std::string>& texts;
    std::vector<std::string>& kept;
  } keeping{texts, kept_texts_};
  auto keep = [](duk_context* ctx, void* udata) -> duk_ret_t {
    auto& [texts, kept] = *static_cast<Keeping*>(udata);
    duk_push_global_stash(ctx);
    duk_push_array(ctx);
    for (const auto& text : texts) {
      duk_push_lstring(ctx, text.data(), text.size());
      if (duk_safe_call(ctx, DecodeJson, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
        duk_pop(ctx);
        continue;
      }
      duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(kept.size()));
      kept.push_back(text);
    }
    duk_put_prop_string(ctx, -2, kKeptValues);
    return 0;
  };
  kept_texts_.clear();
  kept_shapes_.clear();
  if (duk_safe_call(ctx_, keep, &keeping, 0, 1) != DUK_EXEC_SUCCESS) kept_texts_.clear();
  duk_pop(ctx_);
  for (const auto& text : kept_texts_) kept_shapes_.push_back(PlainMembers(text));
}

void* ScriptHeap::ArenaAllocate(void* udata, duk_size_t size) {
  auto* heap = static_cast<ScriptHeap*>(udata);
  if (heap->RefuseAllocation()) return nullptr;
  return heap->arena_->Allocate(size);
}

void* ScriptHeap::ArenaReallocate(void* udata, void* block, duk_size_t size) {
  auto* heap = static_cast<ScriptHeap*>(udata);
  if (size != 0 && heap->RefuseAllocation()) return nullptr;
  return heap->arena_->Reallocate(block, size);
}

void ScriptHeap::ArenaFree(void* udata, void* block) {
  static_cast<ScriptHeap*>(udata)->arena_->Free(block);
}

void* ScriptHeap::SystemAllocate(void* udata, duk_size_t size) {
  if (static_cast<ScriptHeap*>(udata)->RefuseAllocation()) return nullptr;
  return std::malloc(size);
}

void* ScriptHeap::SystemReallocate(void* udata, void* block, duk_size_t size) {
  if (size != 0 && static_cast<ScriptHeap*>(udata)->RefuseAllocation()) return nullptr;
  return std::realloc(block, size);
}

void ScriptHeap::SystemFree(void*, void* block) { std::free(block); }

ScriptHeap& HeapOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<ScriptHeap*>(functions.udata);
}

std::string_view StringBytes(std::string_view bytes, std::string& scratch) {
  if (bytes.empty()) return bytes;
  const auto first = static_cast<unsigned char>(bytes.front());
  if (first < 0x80 || (first > 0x82 && first != 0xff)) return bytes;
  scratch.reserve(bytes.size() + 2);
  scratch.assign("\xef\xbf\xbd");
  scratch.append(bytes.substr(1));
  return scratch;
}

std::string ArgText(duk_context* ctx, duk_idx_t index) {
  duk_dup(ctx, index);
  duk_size_t size = 0;
  const char* text = duk_safe_to_lstring(ctx, -1, &size);
  std::string out(text != nullptr ? text : "", size);
  duk_pop(ctx);
  return out;
}

}  // namespace orv::gatewaylib::jsvm
