#pragma once
// The request step of a native plug-in hook (driver "goplugin"): a handler taken from a shared
// object runs on the request. Loading native plug-ins is disabled in this build: the step never
// becomes enabled (the failed load is logged) and never joins a chain. What it does once it has
// a handler is kept, for a handler given directly.
//
//   NativePluginMiddleware step("/opt/p.so", "Handle");
//   step.EnabledForSpec(api);   // false: "Could not load native plugin"
#include <functional>
#include <string>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::coprocess {

// The error of every load.
inline constexpr const char* kNativePluginsDisabled =
    "native plugin loading is disabled in this build";

class NativePluginMiddleware : public middleware::Middleware {
 public:
  using Handler = std::function<void(platform::http::Response&, platform::http::Request&)>;

  // `handler` stands for a loaded one; empty: none (the build cannot load any).
  NativePluginMiddleware(std::string path, std::string symbol, Handler handler = nullptr);

  // "NativePluginMiddleware: <path>:<symbol>".
  std::string Name() const override;
  bool EnabledForSpec(const middleware::ApiContext& api) override;
  // Answered when the handler answered below 400; its status with "plugin function sent error
  // response code: <n>" at 400 or more; 500 with the text of an exception it threw; 200 when it
  // wrote nothing (the request goes on, its body intact).
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override;
  // The handler writes its own error replies.
  bool WritesOwnErrorReply() const override { return true; }

 private:
  log::Entry Log() const;

  std::string path_;
  std::string symbol_;
  Handler handler_;
};

}  // namespace orv::gatewaylib::coprocess
