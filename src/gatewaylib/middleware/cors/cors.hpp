#pragma once
// The CORS step: answers preflight requests (or lets them on with options pass-through) and
// adds the allow headers to other requests whose origin and method are allowed.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::cors {

class CorsHandler : public middleware::Middleware {
 public:
  explicit CorsHandler(const apidef::CORSConfig& conf);
  std::string Name() const override { return "CORS"; }
  // Reads the request and the API's spec only (an event is queued, never waited for).
  bool Blocking() const override { return false; }
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override;

  bool OriginAllowed(std::string_view origin) const;
  bool MethodAllowed(std::string_view method) const;
  bool HeadersAllowed(const std::vector<std::string>& canonical_headers) const;

 private:
  void Debug(const std::string& message) const;
  void AddAllowOrigin(platform::http::Response& response, std::string_view origin) const;

  struct Wildcard {
    std::string prefix, suffix;
  };
  bool all_origins_ = false;
  std::vector<std::string> origins_;  // lower case
  std::vector<Wildcard> wildcard_origins_;
  std::vector<std::string> methods_;  // upper case
  bool all_headers_ = false;
  std::vector<std::string> headers_;  // canonical
  std::vector<std::string> exposed_;  // canonical
  bool allow_credentials_ = false;
  int max_age_ = 0;
  bool passthrough_ = false;
  bool debug_ = false;
};

}  // namespace orv::gatewaylib::middleware::cors
