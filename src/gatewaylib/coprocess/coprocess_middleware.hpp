#pragma once
// The request step that runs one plug-in hook (pre, post-key-auth, post, or the custom key
// check that authenticates the request) through the driver the API names: the request goes to
// the plug-in as a co-process object, and what comes back is applied to it, or answers the
// client directly when the plug-in says so.
//
//   auto step = std::make_shared<CoProcessMiddleware>(
//       HookIdentity{wire::HookType::Pre, "MyPreHook", false}, "python", nullptr);
//
// Plug-in calls wait on the runtime: the step runs on a worker (Blocking).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gatewaylib/coprocess/id_extractor.hpp"
#include "gatewaylib/coprocess/object_builder.hpp"
#include "gatewaylib/coprocess/wire/dispatcher.hpp"

namespace orv::gatewaylib::coprocess {

// Records an answer a plug-in gave directly (analytics and health, as the success handler
// records forwarded answers): the request, the status, the answer as sent (status line,
// headers, body) and the time the plug-in took in whole milliseconds. The proxy sets it.
using HitRecorder = std::function<void(const middleware::Exchange& x, int status,
                                       const std::string& answer, std::int64_t total_ms)>;
void SetHitRecorder(HitRecorder recorder);

// Whether a plug-in's status code can stand in a final answer's status line (200 to 599).
bool ValidStatus(int code);

class CoProcessMiddleware : public middleware::Middleware {
 public:
  // `extractor` serves a custom key check of an API with enable_coprocess_auth; null: none.
  CoProcessMiddleware(HookIdentity hook, std::string driver,
                      std::shared_ptr<IdExtractor> extractor = nullptr);

  std::string Name() const override { return "CoProcessMiddleware"; }
  // Off with co-process support off, an unsupported driver or one that is not loaded (each
  // logged at error level).
  bool EnabledForSpec(const middleware::ApiContext& api) override;
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override;

  const HookIdentity& Hook() const { return hook_; }
  // The object the driver returns; an error when the driver is not loaded or fails.
  Result<wire::Object> Dispatch(const wire::Object& object) const;

 private:
  middleware::Outcome CustomKeyCheck(middleware::Exchange& x, const wire::Object& returned,
                                     const std::string& session_id, const std::string& token);

  HookIdentity hook_;
  std::string driver_;
  std::shared_ptr<IdExtractor> extractor_;
};

}  // namespace orv::gatewaylib::coprocess
