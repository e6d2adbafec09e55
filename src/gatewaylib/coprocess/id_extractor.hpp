#pragma once
// Identity extractors of a plug-in authenticated API (`custom_middleware` `id_extractor`): one
// credential taken from each request (a header, a form value, or a piece of the body picked by
// a regular expression or an XPath expression) gives a session id; a session stored under it
// whose `id_extractor_deadline` lies ahead authenticates the request without the plug-in.
//
//   auto extractor = MakeIdExtractor(definition.CustomMiddleware.IdExtractor);  // null: none
//   Extraction got = extractor->ExtractAndCheck(x);
//   // code 0: call the plug-in for got.session_id; 200: authenticated from the cache;
//   // other codes: refuse with got.overrides.ResponseError
#include <map>
#include <memory>
#include <string>

#include "gatewaylib/apidef/middleware.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::coprocess {

// What an extractor (or a plug-in) says about the request's answer.
struct ReturnOverrides {
  int ResponseCode = 0;
  std::string ResponseError;
  std::string ResponseBody;
  std::map<std::string, std::string> ResponseHeaders;
  bool OverrideError = false;
};

struct Extraction {
  std::string session_id;
  ReturnOverrides overrides;
};

class IdExtractor {
 public:
  virtual ~IdExtractor() = default;
  virtual Extraction ExtractAndCheck(middleware::Exchange& x) = 0;
};

// The extractor `extract_with` names ("value", "regex", "xpath"); null for any other.
std::shared_ptr<IdExtractor> MakeIdExtractor(const apidef::MiddlewareIdExtractor& config);

// The session id of an extracted value: the organisation's token of the value's MD5 digest.
std::string GenerateSessionID(const std::string& value, const apidef::APIDefinition& api);

}  // namespace orv::gatewaylib::coprocess
