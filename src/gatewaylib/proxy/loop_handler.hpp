#pragma once
// The last handler of every API's chain: applies the method a transform chose, then either
// forwards the request (the success handler) or, for a target URL with the scheme "orv",
// sends it through another loaded API's chain without a network hop. Each such hop raises the
// request's loop level; past the limit (5 unless the first loop set one) the request is
// refused with 500 "Loop level too deep. Found more than <limit> loops in single request".
#include <functional>
#include <memory>

#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/apispec/api_spec.hpp"
#include "gatewaylib/proxy/target_url.hpp"

namespace orv::gatewaylib::proxy {

inline constexpr int kDefaultLoopLimit = 5;

// The error of a request whose loop level is above its limit, if it is.
std::optional<std::string> LoopLimitError(const ctx::RequestContext& context);

// Makes a URL-rewrite target (absolute, or a path and query) the request's URL. Returns the
// host of an "orv://" target (the API the request loops to; the URL is then only its path and
// query).
std::optional<std::string> ApplyRewriteTarget(platform::http::Request& request,
                                              const std::string& target);

class DummyProxyHandler {
 public:
  using SuccessHandler = std::function<void(middleware::Exchange&)>;

  DummyProxyHandler(std::shared_ptr<const apispec::APISpec> spec, std::optional<TargetUrl> target,
                    std::shared_ptr<loader::LoadScope> scope, SuccessHandler success)
      : spec_(std::move(spec)),
        target_(std::move(target)),
        scope_(std::move(scope)),
        success_(std::move(success)) {}

  void operator()(middleware::Exchange& x) const;

 private:
  void Fail(middleware::Exchange& x, std::string_view message) const;
  // Sends the request through the chain of the API a rewrite's "orv://" target names ("self":
  // this API), with the loop URL's options "method", "loop_limit" and "check_limits".
  void LoopThroughRewrite(middleware::Exchange& x, std::string_view host) const;
  // The chain of the API named by `name_or_id`; null when none is loaded (or it has no chain).
  const loader::LoadedApi* FindInternal(std::string_view name_or_id) const;

  std::shared_ptr<const apispec::APISpec> spec_;
  std::optional<TargetUrl> target_;
  std::shared_ptr<loader::LoadScope> scope_;
  SuccessHandler success_;
};

}  // namespace orv::gatewaylib::proxy
