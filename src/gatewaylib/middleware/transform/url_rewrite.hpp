#pragma once
// The URL rewrite: a request on a URL-rewrite path rule gets a new upstream target, computed
// from the rule's pattern over the URL as sent (groups as "$N" or "${N}"), its triggers
// (header, query, path-part, session-meta, context and payload matchers, in "any" or "all"
// mode, each choosing another template) and the variables of variables.hpp. The request's own
// URL is left alone: the chain's last handler makes the target its URL; a target naming
// another host marks the request so that the proxy sends it there.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gatewaylib/middleware/middleware.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {

// One rule as the step uses it: its pattern and its triggers' matchers compiled.
struct CompiledRewrite {
  const apidef::URLRewriteMeta* meta = nullptr;
  std::optional<regexp::Regexp> match;  // nullopt: the pattern does not compile
  std::vector<apidef::RoutingTrigger> triggers;
  bool payload_triggers = false;     // some trigger matches the body
  bool reads_secret_stores = false;  // a target names a Vault or Consul value
  // Whether the rule's target, and each trigger's, holds variables (else they go in as
  // they are, only their groups replaced).
  bool rewrite_variables = false;
  std::vector<bool> trigger_variables;
};
CompiledRewrite CompileRewrite(const apidef::URLRewriteMeta& meta);

// "trigger-<n>-<name>" followed by "-<index>" for each index.
std::string BuildTriggerKey(int trigger, std::string_view name, std::vector<int> indices = {});

// The target text of the rule for the request (its body read already when a trigger matches
// it), or the error "URLRewrite regexp error <pattern>". Debug lines go to `log`.
Result<std::string> UrlRewrite(const CompiledRewrite& rule, Exchange& x,
                               log::Logger& log = log::Get());

class URLRewriteMiddleware : public Middleware {
 public:
  explicit URLRewriteMiddleware(const apispec::APISpec& spec);
  std::string Name() const override { return "URLRewriteMiddleware"; }
  // Waits only for a streamed body a trigger matches (then answers WouldBlock on the I/O
  // thread).
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  std::map<const apispec::URLSpec*, CompiledRewrite> rules_;
};

}  // namespace orv::gatewaylib::middleware::transform
