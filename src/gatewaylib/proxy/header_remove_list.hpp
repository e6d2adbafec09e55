#pragma once
// Whether the API's header transforms remove a header from requests it sends upstream: a
// header the proxy would set itself (X-Forwarded-For) is then not set.
#include <string_view>

#include "gatewaylib/apispec/api_spec.hpp"

namespace orv::gatewaylib::proxy {

// Whether any version's `global_headers_remove`, or any `transform_headers` rule's
// `delete_headers`, names `name` (any case): only then need a request be looked at.
bool MayRemoveHeader(const apispec::APISpec& spec, std::string_view name);

// Whether the request's version removes `name` (any case) in its `global_headers_remove`, or the
// first `transform_headers` rule that matches the request does in its `delete_headers`.
bool CheckHeaderInRemoveList(std::string_view name, const apispec::APISpec& spec,
                             const platform::http::Request& request, ctx::RequestContext& context);

}  // namespace orv::gatewaylib::proxy
