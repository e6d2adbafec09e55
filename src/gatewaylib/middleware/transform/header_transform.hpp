#pragma once
// "header_transform": the named answer headers (redirect locations, say) that point at the
// upstream are made to point at the gateway. Each value is read as a URL and changed by its
// components, never as text: a URL on the upstream's host gets the scheme and host of
// `target_host`; its path loses the upstream target's path prefix, which becomes the listen
// path when the API strips it (and "/" when it does not). With `strip_listen_path` and a target
// without a path, the request's own upstream path gets the listen path in front. A value on
// another host, or one that is not a URL, stays as it is.
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/middleware/transform/response_processors.hpp"
#include "gatewaylib/request/target_url.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/record.hpp"

namespace orv::gatewaylib::middleware::transform {

struct RevProxyTransform {
  record::NullableList<std::string> Headers;
  std::string Target_host;
};
ORV_RECORD(RevProxyTransform, (Headers, "headers"), (Target_host, "target_host"));

struct HeaderTransformOptions {
  RevProxyTransform RevProxyHeaderCleanup;
};
ORV_RECORD(HeaderTransformOptions, (RevProxyHeaderCleanup, "rev_proxy_header_cleanup"));

// The rewrite of one API towards one target, its URLs read once.
class LocationRewrite {
 public:
  // Null when the API's target URL does not parse (nothing is then rewritten).
  static std::optional<LocationRewrite> For(const apidef::APIDefinition& definition,
                                            request::TargetUrl target);
  // `value` as the client should see it (see above); `request_path` is the path the request
  // was sent upstream with.
  std::string Apply(std::string_view value, std::string_view request_path) const;

 private:
  request::TargetUrl target_;
  request::TargetUrl upstream_;
  std::string listen_path_;
  bool strip_listen_path_ = false;
};

class HeaderTransform : public ResponseProcessor {
 public:
  // Fails when `target_host` is not a URL.
  Status HandleResponse(Exchange& x, UpstreamResponse& answer,
                        const user::SessionState& session) override;
  Status Init(const Json& options, const ApiContext& api) override;
  std::string Name() const override { return "HeaderTransform"; }

 private:
  HeaderTransformOptions config_;
  std::vector<std::string> canonical_headers_;  // the headers' names, canonical
  Status target_ = Ok();                        // why `target_host` does not parse
  std::optional<LocationRewrite> rewrite_;
};

// LocationRewrite::Apply for a target given as text (unchanged when it does not parse).
std::string GatewayLocation(std::string_view value, const apidef::APIDefinition& definition,
                            std::string_view target_host, std::string_view request_path);

}  // namespace orv::gatewaylib::middleware::transform
