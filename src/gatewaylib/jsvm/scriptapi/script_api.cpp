/*
 * Bridges scripts to native code. Each function reads its arguments as text through ArgText, works
 * with the loggers and settings that HostOf finds for the heap, and answers through ReturnText or
 * with undefined. A text that cannot be decoded or a call that cannot be made is logged, and the
 * script sees undefined. RegisterNativeFunctions defines them all from one table, so a new
 * function needs a row there with its argument count.
 */
#include "gatewaylib/jsvm/scriptapi/script_api.hpp"

#include <optional>
#include <string>

#include "gatewaylib/jsvm/scriptapi/script_host.hpp"
#include "gatewaylib/jsvm/scriptapi/script_http.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::jsvm {
namespace {

// A heap without a host gets a fallback that can log but has neither an API nor a configuration,
// so code that uses `spec` or `config` has to check for null. The fallback is static, so the
// returned reference stays valid.
const ScriptHost& HostOf(duk_context* ctx) {
  static const ScriptHost kNoHost{.log = log::Get().WithField("prefix", "jsvm"),
                                  .raw_log = &log::GetRaw()};
  const ScriptHost* host = HeapOf(ctx).host();
  return host != nullptr ? *host : kNoHost;
}

duk_ret_t PushText(duk_context* ctx, void* udata) {
  const auto& text = *static_cast<const std::string_view*>(udata);
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}

// The text as the function's result; undefined, logged as `failed`, when the heap does not
// take it (full, or its run past the time limit: the run then ends at the next check). The
// push is protected, so that no error unwinds the native function's frame, whose values have
// destructors.
duk_ret_t ReturnText(duk_context* ctx, const std::optional<std::string>& text, const char* failed) {
  if (!text) return 0;
  std::string scratch;
  // The view may point into `scratch` or into `*text`, so both must live until the push is over.
  std::string_view bytes = StringBytes(*text, scratch);
  // The protected call takes no arguments and leaves exactly one value: the text on success, the
  // error on failure. That is why the error is read at -1 and popped before 0 is returned.
  if (duk_safe_call(ctx, PushText, &bytes, 0, 1) == DUK_EXEC_SUCCESS) return 1;
  HostOf(ctx).log.WithError(ArgText(ctx, -1)).Error(failed);
  duk_pop(ctx);
  return 0;
}

constexpr const char* kEncodeFailed = "Failed to encode return value";
constexpr const char* kBase64EncodeFailed = "Failed to base64 encode";
constexpr const char* kBase64DecodeFailed = "Failed to base64 decode";

// The cast drops fractions, so less than a millisecond left becomes 0; the HTTP side raises that
// to 1.
std::chrono::milliseconds TimeLeft(duk_context* ctx) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(HeapOf(ctx).Remaining());
}

duk_ret_t Log(duk_context* ctx) {
  HostOf(ctx).log.WithField("type", "log-msg").Info(ArgText(ctx, 0));
  return 0;
}

duk_ret_t RawLog(duk_context* ctx) {
  const auto& host = HostOf(ctx);
  if (host.raw_log != nullptr) host.raw_log->Info(ArgText(ctx, 0) + "\n");
  return 0;
}

// Returns no text, so that ReturnText answers undefined without logging a second time.
std::optional<std::string> DecodeFailed(duk_context* ctx) {
  HostOf(ctx).log.WithError("illegal base64 data").Error("Failed to base64 decode");
  return std::nullopt;
}

duk_ret_t B64Dec(duk_context* ctx) {
  auto text = ArgText(ctx, 0);
  auto decoded = base64::StdDecode(text);
  // Unpadded input gets a second try: "YWI=" decodes above, "YWI" only here, both to "ab".
  if (!decoded) decoded = base64::RawStdDecode(text);
  return ReturnText(ctx, decoded ? decoded : DecodeFailed(ctx), kBase64DecodeFailed);
}

duk_ret_t RawB64Dec(duk_context* ctx) {
  auto decoded = base64::RawStdDecode(ArgText(ctx, 0));
  return ReturnText(ctx, decoded ? decoded : DecodeFailed(ctx), kBase64DecodeFailed);
}

duk_ret_t B64Enc(duk_context* ctx) {
  return ReturnText(ctx, base64::StdEncode(ArgText(ctx, 0)), kBase64EncodeFailed);
}

duk_ret_t RawB64Enc(duk_context* ctx) {
  return ReturnText(ctx, base64::RawStdEncode(ArgText(ctx, 0)), kBase64EncodeFailed);
}

duk_ret_t MakeHttpRequestNative(duk_context* ctx) {
  return ReturnText(ctx, MakeHttpRequest(HostOf(ctx), ArgText(ctx, 0), TimeLeft(ctx)),
                    kEncodeFailed);
}

duk_ret_t BatchRequestNative(duk_context* ctx) {
  return ReturnText(ctx, BatchRequest(HostOf(ctx), ArgText(ctx, 0), TimeLeft(ctx)), kEncodeFailed);
}

duk_ret_t GetKeyData(duk_context* ctx) {
  // The shared pointer keeps the operations alive for the whole call, even if others are installed
  // meanwhile.
  auto access = CurrentKeyDataAccess();
  if (!access->get) return 0;
  return ReturnText(ctx, access->get(ArgText(ctx, 0), ArgText(ctx, 1)), kEncodeFailed);
}

duk_ret_t SetKeyData(duk_context* ctx) {
  auto key = ArgText(ctx, 0);
  user::SessionState session;
  if (auto decoded = record::FromJson(ArgText(ctx, 1), session); !decoded) {
    HostOf(ctx).log.WithError(decoded.error().message).Error("Failed to decode the sesison data");
    return 0;
  }
  auto access = CurrentKeyDataAccess();
  // Only the text "1" suppresses the quota reset; a script that passes true gives "true", which
  // does not.
  if (access->set) access->set(key, session, ArgText(ctx, 2) == "1");
  return 0;
}

struct NativeFunction {
  const char* name;
  duk_c_function function;
  // Duktape pads or cuts the call's arguments to this count, so the indexes a function reads exist
  // even when the script passes fewer.
  duk_idx_t arguments;
};

constexpr NativeFunction kNativeFunctions[] = {
    {"log", Log, 1},
    {"rawlog", RawLog, 1},
    {"b64dec", B64Dec, 1},
    {"b64enc", B64Enc, 1},
    {"rawb64dec", RawB64Dec, 1},
    {"rawb64enc", RawB64Enc, 1},
    {"OrvMakeHttpRequest", MakeHttpRequestNative, 1},
    {"OrvGetKeyData", GetKeyData, 2},
    {"OrvSetKeyData", SetKeyData, 3},
    {"OrvBatchRequest", BatchRequestNative, 1},
};

}  // namespace

void RegisterNativeFunctions(ScriptHeap& heap) {
  duk_context* ctx = heap.ctx();
  duk_push_global_object(ctx);
  for (const auto& native : kNativeFunctions) {
    duk_push_c_function(ctx, native.function, native.arguments);
    // Pushing the function moved the global object to -2; this call pops the function again, so
    // each round leaves the stack as it found it.
    duk_put_prop_string(ctx, -2, native.name);
  }
  duk_pop(ctx);
}

}  // namespace orv::gatewaylib::jsvm
