#pragma once
// One Duktape heap with a time limit on everything it runs. The heap's user data is the
// `ScriptHeap` itself, so the interpreter's time-out check and the native functions of the
// script API find their run through the context.
//
// A heap made in a `ScriptArena` keeps all of its state in that region: once prepared it can be
// saved (`Save`) and put back to exactly that state before each run (`Rewind`).
//
//   ScriptHeap heap(&host);
//   heap.StartRun(std::chrono::seconds(5));
//   auto bytecode = ScriptHeap::Compile(source, "file.js");   // once, at load
//   heap.RunBytecode(*bytecode);                                // per run
//   auto value = heap.Evaluate("f(1);");                        // the value as text
#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/jsvm/engine/duk.hpp"
#include "gatewaylib/jsvm/engine/json_push.hpp"
#include "gatewaylib/jsvm/engine/script_arena.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::jsvm {

class ScriptHost;

// A script's text or a failure; a run stopped at its time limit fails with kTimeout, one
// that found its heap full (in an arena) with kExhausted.
using ScriptResult = Result<std::string>;

// A member given to a call as its bytes (see ScriptHeap::CallByName).
struct RawMember {
  std::string_view key;
  std::string_view bytes;
};

class ScriptHeap {
 public:
  // `host` (may be null) is what the script API's native functions reach. Without an arena the
  // heap lives on the process's allocator.
  explicit ScriptHeap(const ScriptHost* host, std::unique_ptr<ScriptArena> arena = nullptr);
  ~ScriptHeap();
  ScriptHeap(const ScriptHeap&) = delete;
  ScriptHeap& operator=(const ScriptHeap&) = delete;

  duk_context* ctx() const { return ctx_; }
  const ScriptHost* host() const { return host_; }

  // Sets the time limit of what runs from now on.
  void StartRun(std::chrono::steady_clock::duration limit);
  // Ends the current run at the interpreter's next check (any thread may call it).
  void Interrupt() { interrupted_.store(true, std::memory_order_relaxed); }
  // Time left of the current run (zero once passed).
  std::chrono::steady_clock::duration Remaining() const;
  bool TimedOut(void) const;

  // Compiles source text as a program into a bytecode dump (in a scratch heap).
  static ScriptResult Compile(std::string_view source, std::string_view file_name);
  // Loads a dump from Compile and runs it as a program in this heap's global scope.
  Status RunBytecode(const std::string& bytecode);
  // Compiles and runs source text; the value of its last statement as text.
  ScriptResult Evaluate(std::string_view source, std::string_view file_name = "eval");
  // Runs `name(arguments...);` where `name` is a dotted path of identifiers and each argument
  // is JSON text, the way that source text would run (a method called on its object), without
  // compiling it: the arguments are decoded as JSON. Nothing runs, and none is returned, when
  // the name is not such a path, an argument is not JSON, or the path does not lead to a
  // function: compiling the source text is then the way (it gives the error the script would).
  // `raw` (may be null) becomes a member of the first argument, an object, once that is
  // decoded: bytes that enter the heap once, as a string of those bytes (StringBytes), never
  // as JSON text.
  std::optional<ScriptResult> CallByName(std::string_view name,
                                         std::span<const std::string_view> json_arguments,
                                         const RawMember* raw = nullptr);
  // Decodes JSON texts that calls will often pass (the same for many runs) and keeps the values
  // in the heap, out of the scripts' reach: a CallByName argument equal to one of them gets the
  // kept value instead of decoding its text again (each kept value at most once per call), and
  // one that is a plain object with the same keys as a kept plain object gets that value with
  // only its differing members decoded (json_push.hpp). Meant for a heap that is saved
  // afterwards, so every run gets the value as decoded. A text that does not decode is not
  // kept.
  void KeepDecoded(const std::vector<std::string>& texts);

  // Called by the interpreter between instructions.
  bool ShouldStop();
  // ShouldStop on the coarse clock (a few milliseconds late at most, far cheaper).
  bool PollStop();
  // PollStop while one of our calls into the interpreter is under way, else false: what the
  // interpreter's native work and allocations ask. Outside a call (reading a run's value or
  // failure) nothing is stopped, so those reads get their text.
  bool PollRun() { return in_call_ && PollStop(); }

  // In an arena only: keeps the heap's present state, and puts it back.
  void Save() { arena_->Save(); }
  void Rewind() { arena_->Restore(); }
  // In an arena only: what the last run used beyond the saved state goes back to the system
  // when it is much.
  void ReleaseExcess() { arena_->ReleaseExcess(); }
  const ScriptArena* arena() const { return arena_.get(); }

 private:
  // The error on the top of the stack as a failure (popped), kTimeout after a stop.
  std::unexpected<Error> PopFailure();
  // The interpreter's memory functions for a heap in an arena (user data: the ScriptHeap).
  static void* ArenaAllocate(void* udata, duk_size_t size);
  static void* ArenaReallocate(void* udata, void* block, duk_size_t size);
  static void ArenaFree(void* udata, void* block);
  // The same on the process's allocator, for a heap without an arena.
  static void* SystemAllocate(void* udata, duk_size_t size);
  static void* SystemReallocate(void* udata, void* block, duk_size_t size);
  static void SystemFree(void* udata, void* block);
  // Whether an allocation is refused: only once the run stopped, and only while one of our
  // calls into the interpreter is under way (it fails as the interpreter's out-of-memory
  // error, under protection). Outside a call (reading a failure, preparing a heap) the
  // interpreter may need memory where a refusal would be fatal.
  bool RefuseAllocation() { return PollRun(); }
  // Marks one of our protected calls into the interpreter for its length.
  class CallScope;

  std::unique_ptr<ScriptArena> arena_;  // before ctx_: the heap lives in it
  duk_context* ctx_ = nullptr;
  const ScriptHost* host_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::atomic<bool> interrupted_{false};
  bool stopped_ = false;
  bool in_call_ = false;
  std::vector<std::string> kept_texts_;  // index i: the value at index i of the kept array
  std::vector<std::vector<PlainMember>> kept_shapes_;  // PlainMembers of each kept text
};

// The heap a native function runs in.
ScriptHeap& HeapOf(duk_context* ctx);

// `bytes` as a string value may hold them: a first byte the interpreter would read as the mark
// of one of its symbols (0x80, 0x81, 0x82 or 0xFF, never the first byte of UTF-8 text) becomes
// U+FFFD, as a UTF-8 decoder reads such a byte (the rest is kept; `scratch` holds the copy).
std::string_view StringBytes(std::string_view bytes, std::string& scratch);

// The value at `index` as text, the way the interpreter converts any value to a string
// (never throws into the script; a value whose conversion fails gives its error's text).
std::string ArgText(duk_context* ctx, duk_idx_t index);

}  // namespace orv::gatewaylib::jsvm
