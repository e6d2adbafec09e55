#pragma once
// "header_injector": removes and sets headers of the upstream's answer: the matching
// `transform_response_headers` path rule first, then the version's
// `global_response_headers_remove` and `global_response_headers`, then its own options
// (`remove_headers`, `add_headers`), so that the options have the last word. Values may hold
// variables (variables.hpp, not escaped); a value never carries a line break or NUL.
#include <map>
#include <string>
#include <vector>

#include "gatewaylib/middleware/transform/response_processors.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::middleware::transform {

struct HeaderInjectorOptions {
  record::NullableMap<std::string> AddHeaders;
  record::NullableList<std::string> RemoveHeaders;
};
ORV_RECORD(HeaderInjectorOptions, (AddHeaders, "add_headers"), (RemoveHeaders, "remove_headers"));

class HeaderInjector : public ResponseProcessor {
 public:
  Status HandleResponse(Exchange& x, UpstreamResponse& answer,
                        const user::SessionState& session) override;
  Status Init(const Json& options, const ApiContext& api) override;
  std::string Name() const override { return "HeaderInjector"; }

 private:
  HeaderInjectorOptions config_;
};

}  // namespace orv::gatewaylib::middleware::transform
