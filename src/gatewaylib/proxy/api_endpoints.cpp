/*
 * Builds the side routes of an API as values that the loader can serve: a path and a handler that
 * owns what it needs. The playground's files are made once, here, and each handler shares its file
 * with the answers it writes. The batch route binds the API and its target to HandleBatchRequest.
 */
#include "gatewaylib/proxy/api_endpoints.hpp"

#include "platform/graphql/playground.hpp"

namespace orv::gatewaylib::proxy {
namespace {

// `a` and `b` joined by one "/", runs of "/" made one; no trailing "/" but for the root.
std::string JoinPaths(std::string_view a, std::string_view b) {
  // "/gql" and "playground/" give "/gql/playground": each part is closed with a "/" unless one is
  // there, and the last one is taken off. An empty part adds nothing.
  std::string joined = "/";
  for (std::string_view part : {a, b}) {
    for (char c : part) {
      if (c == '/' && joined.back() == '/') continue;
      joined += c;
    }
    if (joined.back() != '/') joined += '/';
  }
  if (joined.size() > 1) joined.pop_back();
  return joined;
}

}  // namespace

std::vector<loader::SideRoute> PlaygroundRoutes(const apidef::APIDefinition& definition,
                                                const config::Config& conf, const log::Entry& log) {
  const std::string& listen_path = definition.Proxy.ListenPath;
  const std::string& path = definition.GraphQL.GraphQLPlayground.Path;
  const std::string endpoint = conf.Cloud ? "/" + definition.Slug + "/" : listen_path;
  const std::string base = JoinPaths(listen_path, path);
  std::string page = base;
  // JoinPaths has cut the trailing "/", which the page gets back when the configured path ended in
  // one. With the listen path "/gql/" and no playground path, the base "/gql" becomes "/gql/"
  // again, which the comparison below then recognises as the listen path.
  if (page != "/" && (path.ends_with('/') || (path.empty() && listen_path.ends_with('/')))) {
    page += '/';
  }
  std::vector<loader::SideRoute> routes;
  auto files = platform::graphql::PlaygroundFiles("", base, endpoint);
  if (files && page == listen_path) {
    files = std::unexpected(Error("the playground page would take the listen path " + listen_path,
                                  ErrorKind::kInvalidArgument));
  }
  if (!files) {
    log.WithError(files.error().message).Error("Could not setup graphql playground handlers");
    return routes;
  }
  bool first = true;
  for (auto& file : *files) {
    loader::SideRoute route;
    // The first file is the page, served at the path worked out above; the others keep the paths
    // they were made with.
    route.path = first ? page : file.path;
    first = false;
    auto shared = std::make_shared<const platform::graphql::PlaygroundFile>(std::move(file));
    route.final_handler = [shared](middleware::Exchange& x) {
      x.response.Header().Set("Content-Type", shared->content_type);
      // The pointer refers to the body but shares ownership of the whole file, so the text stays
      // alive while an answer uses it, without a copy.
      x.response.WriteShared(std::shared_ptr<const std::string>(shared, &shared->body));
    };
    routes.push_back(std::move(route));
  }
  return routes;
}

loader::SideRoute BatchRoute(const std::shared_ptr<const middleware::ApiContext>& api,
                             std::shared_ptr<const SelfListener> self, const log::Entry& log) {
  const auto& definition = api->spec->def();
  log.Debug("Batch requests enabled for API");
  loader::SideRoute route;
  route.path = definition.Proxy.ListenPath + std::string(kBatchPath);
  BatchTarget target{std::move(self), loader::ServedPort(definition, *api->spec->GlobalConfig),
                     definition.Proxy.ListenPath, api->spec->GlobalConfig};
  // Both captures are copies, since the route outlives this call.
  route.final_handler = [api, target](middleware::Exchange& x) {
    HandleBatchRequest(x, api, target);
  };
  return route;
}

}  // namespace orv::gatewaylib::proxy
