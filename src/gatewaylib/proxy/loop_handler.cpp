/*
 * Ends an API's chain by passing the request to the success handler or into another loaded API's
 * chain. A pending rewrite target is applied to the request first, then a transformed method, and
 * a rewrite that names a loop host takes precedence over the API's own target. Both loop paths
 * check the level, look up the next API, raise the level and only then serve its chain. State that
 * belongs to one pass is cleared from the shared context on the way, so the next chain does not
 * apply it again.
 */
#include "gatewaylib/proxy/loop_handler.hpp"

#include <charconv>

#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::proxy {

// A limit of 0 in the context stands for the default. The level may equal the limit: with 5, level
// 5 passes and level 6 gets the error.
std::optional<std::string> LoopLimitError(const ctx::RequestContext& context) {
  int limit = context.LoopLevelLimit() == 0 ? kDefaultLoopLimit : context.LoopLevelLimit();
  if (context.LoopLevel() <= limit) return std::nullopt;
  return "Loop level too deep. Found more than " + std::to_string(limit) +
         " loops in single request";
}

void DummyProxyHandler::Fail(middleware::Exchange& x, std::string_view message) const {
  middleware::HandleError(x, *scope_->templates, message, 500, true);
}

// The world is loaded on each call, so a lookup uses the set of APIs current at that moment.
const loader::LoadedApi* DummyProxyHandler::FindInternal(std::string_view name_or_id) const {
  const loader::World* world = scope_->world.load();
  if (!world) return nullptr;
  const loader::LoadedApi* found = world->FuzzyFind(name_or_id);
  return found && found->chain ? found : nullptr;
}

std::optional<std::string> ApplyRewriteTarget(platform::http::Request& request,
                                              const std::string& target) {
  std::string_view text = target;
  text = text.substr(0, text.find('#'));
  std::size_t query = text.find('?');
  std::string_view before_query = text.substr(0, query);
  // The path after "scheme://host", whatever the scheme.
  std::string_view raw_path = before_query;
  if (std::size_t authority = before_query.find("://");
      authority != std::string_view::npos && before_query.find('/') > authority) {
    std::size_t path_at = before_query.find('/', authority + 3);
    raw_path = path_at == std::string_view::npos ? std::string_view("/")
                                                 : before_query.substr(path_at);
  }
  if (raw_path.find('%') == std::string_view::npos) {
    request.path = raw_path;  // nothing to decode
  } else {
    auto path = platform::http::PercentDecode(raw_path, false);
    // A path whose escapes cannot be decoded is kept as it was written.
    request.path = path ? std::move(*path) : std::string(raw_path);
  }
  if (!request.path.starts_with('/')) request.path.insert(request.path.begin(), '/');
  std::optional<std::string> loop_host;
  if (before_query.starts_with("orv://")) {
    std::string_view host = before_query.substr(6);
    loop_host = std::string(host.substr(0, host.find('/')));
    before_query = raw_path;  // within the gateway the request goes on in origin form
  }
  request.target = std::string(before_query);
  request.SetRawQuery(query == std::string_view::npos ? "" : std::string(text.substr(query + 1)));
  return loop_host;
}

// The query holds the loop's options at this point, not the client's parameters, so the options
// must be read before the original query is put back.
void DummyProxyHandler::LoopThroughRewrite(middleware::Exchange& x, std::string_view host) const {
  if (auto too_deep = LoopLimitError(x.context)) {
    Fail(x, *too_deep);
    return;
  }
  // The loop's options, from the loop URL's query.
  const platform::http::Values& options = x.request.QueryValues();
  auto option = [&](std::string_view name) {
    auto found = options.find(std::string(name));
    return found == options.end() || found->second.empty() ? std::string() : found->second.front();
  };
  if (std::string method = option("method"); !method.empty()) x.request.method = method;
  // Cuts a port: "users:8080" becomes "users", while a host ending in "]" is a bracketed address
  // without a port and stays whole.
  host = host.substr(0, host.rfind(':') == std::string_view::npos || host.ends_with(']')
                            ? host.size()
                            : host.rfind(':'));
  const bool self = host == "self";
  // The version was chosen from this API's definition, so it is kept only when the loop returns to
  // the same API.
  if (!self) x.context.ctxSetVersionInfo(nullptr);
  const loader::LoadedApi* next = FindInternal(self ? std::string_view(spec_->def().APIID) : host);
  if (!next) {
    Fail(x, "Can't detect loop target");
    return;
  }
  // Stays 0 when the option is absent or does not start with a number.
  int limit = 0;
  std::string limit_text = option("loop_limit");
  std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
  x.context.SetCheckLimits(option("check_limits") == "true");
  // The request goes on with the query it came with.
  if (const std::string* original = x.context.ctxGetOrigRequestURL()) {
    std::size_t query = original->find('?');
    // Must come before the stored URL is cleared, as the pointer refers to it. A URL without "?"
    // gives an empty query.
    x.request.SetRawQuery(query == std::string::npos ? "" : original->substr(query + 1));
    x.context.ctxSetOrigRequestURL(std::nullopt);
  }
  x.context.IncLoopLevel(limit);
  next->chain->Serve(x.request, x.response, x.context);
}

void DummyProxyHandler::operator()(middleware::Exchange& x) const {
  std::optional<std::string> rewrite_loop;
  if (const std::string* rewritten = x.context.ctxGetURLRewriteTarget()) {
    // Copied because the next call clears the value in the context.
    std::string target = *rewritten;
    x.context.ctxSetURLRewriteTarget(std::nullopt);
    rewrite_loop = ApplyRewriteTarget(x.request, target);
  }
  // Without a transform's method the request's own stands.
  const std::string* transformed = x.context.TransformedMethodSet();
  if (transformed && !transformed->empty() && *transformed != x.request.method) {
    x.request.method = *transformed;
    x.context.SetTransformedRequestMethod("");
  }
  if (rewrite_loop) {
    LoopThroughRewrite(x, *rewrite_loop);
    return;
  }
  if (!target_ || target_->scheme != "orv") {
    success_(x);
    return;
  }
  // A target in this gateway: one loop level more, under the same limit as any loop.
  if (auto too_deep = LoopLimitError(x.context)) {
    Fail(x, *too_deep);
    return;
  }
  const loader::LoadedApi* next = FindInternal(target_->host);
  if (!next) {
    Fail(x, "Couldn't detect target");
    return;
  }
  // The decoded path and the raw target are stripped separately, so escapes in the target survive.
  // A stripped "users" with the query "a=1" gives the path "/users" and the target "/users?a=1".
  if (spec_->def().Proxy.StripListenPath) {
    std::string_view raw = x.request.target;
    std::string query = x.request.raw_query;
    std::string stripped = spec_->StripListenPath(x.request, x.request.path);
    std::string raw_path(platform::http::TargetRawPath(raw));
    std::string raw_stripped = spec_->StripListenPath(x.request, raw_path);
    auto rooted = [](std::string p) { return p.starts_with('/') ? p : "/" + p; };
    x.request.path = rooted(stripped);
    x.request.target = rooted(raw_stripped) + (query.empty() ? "" : "?" + query);
  }
  if (next->definition->APIID != spec_->def().APIID) x.context.ctxSetVersionInfo(nullptr);
  x.context.IncLoopLevel(0);
  next->chain->Serve(x.request, x.response, x.context);
}

}  // namespace orv::gatewaylib::proxy
