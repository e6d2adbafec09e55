#pragma once
// A request (and, for response hooks, the upstream's answer) as the co-process object a plug-in
// is given, and the object it returns applied to the request.
//
//   auto object = BuildObject(x, hook, nullptr);
//   ... dispatch ...
//   if (auto applied = ObjectPostProcess(returned, x, saved_url, saved_method); !applied) ...
#include <map>
#include <string>

#include "gatewaylib/coprocess/wire/messages.hpp"
#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/middleware/response_chain.hpp"

namespace orv::gatewaylib::coprocess {

// What an object is built for.
struct HookIdentity {
  wire::HookType type = wire::HookType::Unknown;
  std::string name;
  bool raw_body_only = false;
};

// Each name with its first value.
google::protobuf::Map<std::string, std::string> ProtoMap(const platform::http::Headers& headers);
google::protobuf::Map<std::string, std::string> ProtoMap(const platform::http::Values& values);

// Whether `bytes` are valid UTF-8.
bool ValidUtf8(std::string_view bytes);

// The object of one hook call; the request's body is read whole (and stays the request's).
// `answer` is the upstream's answer for response hooks, else null.
Result<wire::Object> BuildObject(middleware::Exchange& x, const HookIdentity& hook,
                                 const middleware::UpstreamResponse* answer);

// Applies the returned request: its raw body, removed and set headers, removed and added query
// parameters, URL and method (into the rewrite target and the transformed method when earlier
// steps set those). `saved_url` and `saved_method` are the request's own, kept while the
// object carried the rewrite target and the transformed method.
Status ObjectPostProcess(const wire::Object& returned, middleware::Exchange& x,
                         const std::string& saved_url, const std::string& saved_method);

}  // namespace orv::gatewaylib::coprocess
