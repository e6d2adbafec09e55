#include "gatewaylib/proxy/loop_handler.hpp"
#include "platform/http/url.hpp"

namespace orv::gatewaylib::proxy {

std::optional<std::string> LoopLimitError(const ctx::RequestContext& context) {
  int limit = context.LoopLevelLimit() == 0 ? kDefaultLoopLimit : context.LoopLevelLimit();
  if (context.LoopLevel() <= limit) return std::nullopt;
  return "Loop level too deep. Found more than " + std::to_string(limit) +
         " loops in single request";
}

void DummyProxyHandler::Fail(middleware::Exchange& x, std::string_view message) const {
  middleware::HandleError(x, *scope_->templates, message, 500, true);
}

const loader::LoadedApi* DummyProxyHandler::FindInternal(std::string_view name_or_id) const {
  const loader::World* world = scope_->world.load();
  if (!world) return nullptr;
  const loader::LoadedApi* found = world->FuzzyFind(name_or_id);
  return found && found->chain ? found : nullptr;
}

void DummyProxyHandler::operator()(middleware::Exchange& x) const {
  // Without a transform's method the request's own stands.
  const std::string* transformed = x.context.TransformedMethodSet();
  if (transformed && !transformed->empty() && *transformed != x.request.method) {
    x.request.method = *transformed;
    x.context.SetTransformedRequestMethod("");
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
