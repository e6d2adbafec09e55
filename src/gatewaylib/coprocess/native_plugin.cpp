/*
 * Runs a handler on the request and turns what it did to the response into the step's outcome.
 * EnabledForSpec admits the step when a handler was given and otherwise logs the load error.
 * ProcessRequest calls the handler, converts exceptions into a 500 and then decides by whether the
 * response was written and with which status.
 */
#include "gatewaylib/coprocess/native_plugin.hpp"

#include <chrono>

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::coprocess {

NativePluginMiddleware::NativePluginMiddleware(std::string path, std::string symbol,
                                               Handler handler)
    : path_(std::move(path)), symbol_(std::move(symbol)), handler_(std::move(handler)) {}

std::string NativePluginMiddleware::Name() const {
  return "NativePluginMiddleware: " + path_ + ":" + symbol_;
}

log::Entry NativePluginMiddleware::Log() const {
  return log::Get().WithField("mwPath", path_).WithField("mwSymbolName", symbol_);
}

bool NativePluginMiddleware::EnabledForSpec(const middleware::ApiContext&) {
  if (handler_) {
    Log().Info("Native plugin middleware is already initialized");
    return true;
  }
  Log().WithError(kNativePluginsDisabled).Error("Could not load native plugin");
  return false;
}

middleware::Outcome NativePluginMiddleware::ProcessRequest(middleware::Exchange& x,
                                                           const middleware::Json&) {
  // Without a handler the request passes on untouched, even if EnabledForSpec was not consulted.
  if (!handler_) return middleware::Outcome::Next();
  // Taken before the call, because afterwards an earlier write could not be told from the
  // handler's own.
  const bool written_before = x.response.Written();
  auto started = std::chrono::steady_clock::now();
  try {
    x.context.SetDefinition(x.api.spec ? x.api.spec->Definition : nullptr);
    handler_(x.response, x.request);
  } catch (const std::exception& e) {
    Log().WithError(e.what()).Error("Recovered from panic while running native plugin");
    // An exception outranks what the handler wrote: the outcome is 500 even after it sent a 200.
    return middleware::Outcome::Failed(e.what(), 500);
  } catch (...) {
    Log().WithError("unknown").Error("Recovered from panic while running native plugin");
    return middleware::Outcome::Failed("unknown", 500);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
  Log().WithField("ms", fmt::format("{}", ms)).Debug("native plugin processing took");
  // An answer that was there before the call is not credited to the handler, so its status is not
  // examined and the chain goes on.
  if (written_before || !x.response.Written()) return middleware::Outcome::Next();
  const int status = x.response.Status();
  if (status >= 400) {
    std::string error = "plugin function sent error response code: " + std::to_string(status);
    Log().WithError(error).Error("Failed to process request with native plugin middleware");
    return middleware::Outcome::Failed(error, status);
  }
  return middleware::Outcome::Answered();
}

}  // namespace orv::gatewaylib::coprocess
