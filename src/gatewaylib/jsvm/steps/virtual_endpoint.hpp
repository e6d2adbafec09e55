#pragma once
// A virtual endpoint: a path the gateway answers itself by calling a JavaScript function of
// the API's VM with the request, the session and the API's spec object. The answer is written
// with "Server: orv", the date and the key's rate-limit headers, after the API's response
// handlers have run on it (`proxy`: the proxy's end of the chain; null: none run), and recorded
// for analytics with latencies 0.
#include <memory>
#include <optional>

#include "gatewaylib/jsvm/vm/api_vm.hpp"
#include "gatewaylib/jsvm/steps/forced_response.hpp"

namespace orv::gatewaylib::jsvm {

inline constexpr std::string_view kVirtualEndpointError =
    "Error during virtual endpoint execution. Contact Administrator for more details.";

class VirtualEndpoint : public middleware::Middleware {
 public:
  VirtualEndpoint(std::shared_ptr<JSVM> vm,
                  std::shared_ptr<const middleware::ProxyCallbacks> proxy = nullptr)
      : vm_(std::move(vm)), proxy_(std::move(proxy)) {}
  std::string Name() const override { return "VirtualEndpoint"; }
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override;
  // The function runs on a copy of the VM for up to its time limit.
  bool Blocking() const override { return true; }

  // Runs the entry's function (the request's entry when none is given) and writes its answer;
  // none when nothing was written (every failure is logged; a loop writes nothing either).
  std::optional<ForcedAnswer> ServeHTTPForCache(middleware::Exchange& x,
                                                const apidef::VirtualMeta* entry);

 private:
  std::shared_ptr<JSVM> vm_;
  std::shared_ptr<const middleware::ProxyCallbacks> proxy_;
};

// The request as a virtual endpoint function sees it: {"Headers", "Body", "URL", "Params",
// "Scheme"}; none when a header, the body, the target or a parameter is not UTF-8.
std::optional<std::string> VirtualRequestJson(const platform::http::Request& request);

}  // namespace orv::gatewaylib::jsvm
