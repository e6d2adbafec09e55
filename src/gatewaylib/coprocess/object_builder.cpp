/*
 * Translates between the gateway's request and the object exchanged with a plug-in. BuildObject
 * copies headers, query, body, API data and, where the hook allows, the session and the upstream's
 * answer into a new object. ObjectPostProcess takes the returned object and changes the request in
 * a fixed order: body, headers, query, URL, method. The URL and method go to the context instead
 * of the request when an earlier step has set a rewrite target or a transformed method there.
 */
#include "gatewaylib/coprocess/object_builder.hpp"

#include "gatewaylib/coprocess/session_convert.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "lib/utf8/utf8.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::coprocess {
namespace {

using ProtoTexts = google::protobuf::Map<std::string, std::string>;

// The raw bytes are filled in for each body. The text field is a protobuf string, which has to be
// UTF-8, so for other bytes it stays unset and the plug-in finds the body in the raw field.
void SetBodies(const std::string& bytes, bool raw_body_only, std::string* raw_body,
               std::string* body) {
  *raw_body = bytes;
  if (!raw_body_only && ValidUtf8(bytes)) *body = bytes;
}

// Points the request at a request URI ("/path?query"); refuses what is not one.
Status SetRequestURI(platform::http::Request& request, const std::string& uri) {
  if (uri.empty() || uri.front() != '/') {
    return Fail("parse \"" + uri + "\": invalid URI for request", ErrorKind::kInvalidArgument);
  }
  // Refuses control characters, the space and DEL. The unsigned type matters: with a signed char,
  // bytes from 0x80 up would be negative and fail the first comparison.
  for (unsigned char c : uri) {
    if (c < 0x21 || c == 0x7f) {
      return Fail("parse \"" + uri + "\": invalid character in URL", ErrorKind::kInvalidArgument);
    }
  }
  // For "/a%20b?x=1" the path becomes "/a b", the raw query "x=1", and the target keeps the whole
  // text. Without a '?' the position is npos, so the path takes everything. The request is
  // assigned after the last check, so a refused URI leaves it unchanged.
  std::size_t query = uri.find('?');
  std::string_view raw_path = std::string_view(uri).substr(0, query);
  auto path = platform::http::PercentDecode(raw_path, false);
  if (!path) {
    return Fail("parse \"" + uri + "\": invalid URL escape", ErrorKind::kInvalidArgument);
  }
  request.path = std::move(*path);
  request.target = uri;
  request.raw_query = query == std::string::npos ? "" : uri.substr(query + 1);
  return Ok();
}

}  // namespace

ProtoTexts ProtoMap(const platform::http::Headers& headers) {
  ProtoTexts map;
  for (const auto& field : headers.All()) {
    // insert leaves an existing key alone, so the first of repeated headers wins, including those
    // that differ just in letter case.
    map.insert({request::CanonicalHeaderKey(field.name), std::string(field.value)});
  }
  return map;
}

ProtoTexts ProtoMap(const platform::http::Values& values) {
  ProtoTexts map;
  for (const auto& [name, list] : values) {
    if (!list.empty()) map[name] = list.front();
  }
  return map;
}

bool ValidUtf8(std::string_view bytes) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = utf8::SequenceLength(bytes, i, cp);
    // Length 0 marks an invalid sequence; returning here also keeps the loop from standing still.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

Result<wire::Object> BuildObject(middleware::Exchange& x, const HookIdentity& hook,
                                 const middleware::UpstreamResponse* answer) {
  wire::Object object;
  auto& request = *object.mutable_request();
  *request.mutable_headers() = ProtoMap(x.request.headers);
  if (auto host = x.request.Host(); !host.empty()) (*request.mutable_headers())["Host"] = host;
  request.set_url(x.request.target);
  *request.mutable_params() = ProtoMap(x.request.QueryValues());
  // No HTTP status is -1, so the starting value cannot be taken for a code that a plug-in chose.
  request.mutable_return_overrides()->set_response_code(-1);
  request.set_method(x.request.method);
  request.set_request_uri(x.request.target);
  request.set_scheme(x.request.tls ? "https" : "http");
  auto body = middleware::ReadWholeBody(x.request);
  if (!body) return std::unexpected(body.error());
  SetBodies(std::string(*body), hook.raw_body_only, request.mutable_raw_body(),
            request.mutable_body());

  object.set_hook_name(hook.name);
  object.set_hook_type(hook.type);
  const auto& api = *x.api.definition();
  auto& spec = *object.mutable_spec();
  spec["OrgID"] = api.OrgID;
  spec["APIID"] = api.APIID;
  // dump throws on strings that are not valid UTF-8; the catch turns that into an error result for
  // the caller.
  try {
    const bool has_config = api.ConfigData.is_object() && !api.ConfigData.empty();
    spec["config_data"] = has_config ? api.ConfigData.dump() : "{}";
  } catch (const std::exception& e) {
    return Fail(e.what(), ErrorKind::kInvalidArgument);
  }

  // Pre and key-check hooks get no session even if the context holds one. For the others the
  // metadata is a second copy of the session's own.
  if (hook.type != wire::HookType::Pre && hook.type != wire::HookType::CustomKeyCheck &&
      x.context.Session()) {
    *object.mutable_session() = ProtoSessionState(*x.context.Session());
    *object.mutable_metadata() = object.session().metadata();
  }

  if (answer != nullptr) {
    auto& response = *object.mutable_response();
    *response.mutable_headers() = ProtoMap(answer->headers);
    response.set_status_code(answer->status);
    SetBodies(answer->body, hook.raw_body_only, response.mutable_raw_body(),
              response.mutable_body());
  }
  return object;
}

Status ObjectPostProcess(const wire::Object& returned, middleware::Exchange& x,
                         const std::string& saved_url, const std::string& saved_method) {
  if (!returned.has_request()) {
    return Fail("the returned object has no request", ErrorKind::kInvalidArgument);
  }
  const auto& back = returned.request();
  auto& request = x.request;
  middleware::ReplaceBody(request, back.raw_body());
  // A request that had no Content-Length and gets an empty body stays without one, so a plain GET
  // does not gain "Content-Length: 0".
  if (request.headers.Has("Content-Length") || !back.raw_body().empty()) {
    request.headers.Set("Content-Length", std::to_string(back.raw_body().size()));
  }

  // Removal comes before setting, so a header named in both lists ends up with the set value.
  for (const auto& name : back.delete_headers()) {
    request.headers.Del(request::CanonicalHeaderKey(name));
  }
  for (const auto& [name, value] : back.set_headers()) {
    request.headers.Set(request::CanonicalHeaderKey(name), value);
  }

  // Read before the URL is replaced below. An added parameter replaces all earlier values of its
  // name: k=1&k=2 with k=3 added becomes k=3.
  platform::http::Values query = request.QueryValues();
  for (const auto& name : back.delete_params()) query.erase(name);
  for (const auto& [name, value] : back.add_params()) query[name] = {value};

  std::string url = back.url();
  // Parsed into a scratch request first, so a bad URL is refused before the rewrite target or the
  // request's own URL is touched.
  platform::http::Request parsed;
  if (auto st = SetRequestURI(parsed, url); !st) {
    log::Get().WithField("prefix", "coprocess").Error(st.error().message);
    return st;
  }
  if (x.context.ctxGetURLRewriteTarget() != nullptr) {
    x.context.ctxSetURLRewriteTarget(url);
    if (auto st = SetRequestURI(request, saved_url); !st) {
      log::Get().WithField("prefix", "coprocess").Error(st.error().message);
      return st;
    }
  } else {
    request.path = std::move(parsed.path);
    request.target = std::move(parsed.target);
    request.raw_query = std::move(parsed.raw_query);
  }

  if (x.context.TransformedMethodSet() != nullptr) {
    x.context.SetTransformedRequestMethod(back.method());
    request.method = saved_method;
  } else {
    request.method = back.method();
  }
  // Must come last: both branches above overwrite the raw query through SetRequestURI's result,
  // and the edited parameters have to replace it.
  request.SetRawQuery(request::EncodeQuery(query));
  return Ok();
}

}  // namespace orv::gatewaylib::coprocess
