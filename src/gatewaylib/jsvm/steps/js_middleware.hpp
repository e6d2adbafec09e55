#pragma once
// A JavaScript middleware hook of an API (`DynamicMiddleware`): the request, the session and
// the API's spec object go to the script's middleware object (`<class>.DoProcessRequest`), run
// on a fresh copy of the API's VM under its time limit; what comes back changes the request
// (headers, body, URL, query), answers or fails it, changes the session's meta data or, as
// the API's authentication check, supplies the session. Every failure lets the request go on
// unchanged, but for a body the script's heap cannot hold: larger than `kMaxScriptBody` it is
// refused (413) before any run, and a run that filled its heap refuses it too, so that a
// large body never passes a hook that would have refused it.
#include <memory>
#include <optional>
#include <string>

#include "gatewaylib/jsvm/vm/api_vm.hpp"
#include "gatewaylib/middleware/proxy_callbacks.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::jsvm {

struct HookMode {
  bool pre = false;          // before authentication: no session in, no meta data out
  bool use_session = false;  // the session goes in and its meta data comes back
  bool auth = false;         // the returned session becomes the request's
};

class JSMiddleware : public middleware::Middleware {
 public:
  // `proxy` runs the API's response handlers on an answer the script gives after
  // authentication; null: none run.
  JSMiddleware(std::shared_ptr<JSVM> vm, std::string class_name, HookMode mode,
               std::shared_ptr<const middleware::ProxyCallbacks> proxy = nullptr)
      : vm_(std::move(vm)),
        class_name_(std::move(class_name)),
        call_name_(class_name_ + ".DoProcessRequest"),
        mode_(mode),
        proxy_(std::move(proxy)) {}
  std::string Name() const override { return "DynamicMiddleware"; }
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override;
  // The script runs on a copy of the VM for up to its time limit.
  bool Blocking() const override { return true; }

 private:
  std::shared_ptr<JSVM> vm_;
  std::string class_name_;
  std::string call_name_;  // what each run calls, made once
  HookMode mode_;
  std::shared_ptr<const middleware::ProxyCallbacks> proxy_;
};

}  // namespace orv::gatewaylib::jsvm
