/*
 * Makes the GraphQL engine, mounts its route and serves requests from the GraphQL threads.
 * PrepareGraphQLEngine returns failures as data instead of logging them, so it can run apart from
 * the mount. MountGraphQL looks at that result before it routes anything, while
 * MountGraphQLWhenPrepared routes first and looks within each request. Both go through MountRoute
 * and end in ServeOnGraphQLThread, which hands over the body, the context and a completion that
 * either the work or the refusal finishes.
 */
#include "dashboard/graphql/api/setup.hpp"

#include <exception>
#include <map>

#include "config/global.hpp"
#include "dashboard/access/route_names.hpp"
#include "dashboard/graphql/api/graphql_threads.hpp"
#include "dashboard/graphql/api/request_context.hpp"
#include "dashboard/graphql/api/self_call_transport.hpp"
#include "dashboard/graphql/base_url.hpp"
#include "dashboard/graphql/directives.hpp"
#include "dashboard/graphql/field_configurations.hpp"
#include "dashboard/graphql/schema_loader.hpp"
#include "dashboard/web/context.hpp"
#include "dashboard/web/org_ownership.hpp"
#include "lib/log/logger.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/playground.hpp"
#include "platform/memory/allocator.hpp"

namespace orv::dashboard::graphql::api {
namespace {

namespace gql = platform::graphql;
namespace router = platform::router;

log::Entry Log() { return log::Shared().WithField("prefix", "graphql"); }

void WriteReply(platform::http::Response& response, const gql::HttpReply& reply) {
  // Any status but 200 goes out alone; the reply's body is dropped.
  if (reply.status != 200) {
    response.WriteHeader(reply.status);
    return;
  }
  response.Header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  response.Write(reply.body);
}

// Runs the request on a GraphQL thread and answers from there, leaving the worker at once; 503
// when too many wait already (in number or bytes), 413 at once for a body the engine would
// refuse as too long. A request dispatched in-process (no later answer possible) runs here.
void ServeOnGraphQLThread(std::shared_ptr<const gql::ExecutionHandler> engine,
                          router::Exchange& ex) {
  if (ex.request.body.size() > gql::kMaxRequestBytes) {
    ex.response.WriteHeader(413);
    return;
  }
  // The guard has signed the caller in: its organisation's share of the threads.
  std::string org(web::CallerOrgID(web::Context(ex)));
  // Read now because the body is moved into the work below, and C++ does not fix the order in
  // which a call's arguments are evaluated.
  const std::size_t bytes = ex.request.body.size();
  // Built on the worker, so that the work carries its own copy and does not read ex.request later.
  gql::Json context = RequestContext(ex.request);
  auto completion = ex.response.AnswerLater();
  if (!completion) {
    WriteReply(ex.response, gql::ServeGraphQL(*engine, ex.request.body, context));
    return;
  }
  // Only a reference goes along, so the response has to live until Complete. Neither callback
  // touches it after that call.
  platform::http::Response& response = ex.response;
  // The share or the pool decides which callback runs: `work` once a thread is given, or
  // `refused`. Both therefore hold the completion.
  HandToGraphQLThread(
      std::move(org), bytes,
      [engine = std::move(engine), completion, &response, body = std::move(ex.request.body),
       context = std::move(context)] {
        // A client that has gone (or a server that has stopped) gets no answer: nothing runs.
        if (completion->ClientGone()) return completion->Complete();
        bool large = false;
        try {
          gql::HttpReply reply = gql::ServeGraphQL(*engine, body, context);
          // Noted while the reply still exists. The reply is freed at the end of the try block,
          // before ReturnFreedMemory runs, so its memory is among what can go back.
          large = body.size() + reply.body.size() >= platform::memory::kLargeExchangeBytes;
          WriteReply(response, reply);
        } catch (const std::exception&) {
          // Without the catch an exception would leave the work before Complete is called.
          response.WriteHeader(500);
        }
        completion->Complete();
        // As after a large exchange on a worker: what it freed goes back to the system.
        if (large) platform::memory::ReturnFreedMemory();
      },
      [completion, &response] {
        response.WriteHeader(503);
        completion->Complete();
      });
}

void MountPlayground(router::HostRouter& outer, const std::string& endpoint) {
  auto files = gql::PlaygroundFiles("", "/playground", endpoint);
  if (!files) {
    Log().WithError(files.error().message).Fatal("Could not setup graphql playground handlers");
    return;
  }
  // Shared, because the handler outlives this function and copies of it then use one map.
  auto by_path = std::make_shared<std::map<std::string, gql::PlaygroundFile, std::less<>>>();
  // The pair builds its key before its value, so the path is copied before the file is moved from.
  for (auto& file : *files) by_path->emplace(file.path, std::move(file));
  outer.Add("", "/playground", [by_path](platform::http::Request& request, platform::http::Response& response) {
    auto it = by_path->find(request.path);
    // The path must match a file's path exactly; another method gets the same 404 as an unknown
    // path.
    if (it == by_path->end() || (request.method != "GET" && request.method != "HEAD")) {
      response.WriteHeader(404);
      return;
    }
    response.Header().Set("Content-Type", it->second.content_type);
    response.WriteHeader(200);
    if (request.method == "GET") response.Write(it->second.body);
  });
}

}  // namespace

// Works in stages, the schema, the planner, the data source kinds and then the handler, and
// returns at the first that fails. A caller tells the outcomes apart by `engine` and
// `schema_read`.
PreparedEngine PrepareGraphQLEngine(bool dev, const std::string& base_url) {
  ParsedSchema schema = LoadParsedSchema(dev);
  // `fatal` stays empty here, as LogFailure logs an unread schema at debug level and does not use
  // it.
  if (!schema.read) return {.schema_read = false, .failure = schema.parsed.error().message};
  auto failed = [](std::string_view log_text, const Error& error) {
    return PreparedEngine{.failure = error.message, .fatal = std::string(log_text)};
  };
  using PlannerResult = Result<std::shared_ptr<const gql::Planner>>;
  // A schema that was read but did not parse passes its error on as the planner's, so both cases
  // leave through the same check below.
  PlannerResult planner =
      schema.parsed ? gql::Planner::Create(*schema.parsed, GenerateTypeFieldConfigurations(base_url))
                    : PlannerResult(std::unexpected(schema.parsed.error()));
  if (!planner) return failed("Could not setup base data source planner", planner.error());
  // The two names registered here are the ones GenerateTypeFieldConfigurations writes into its
  // entries; a new kind of source there needs a registration here too.
  gql::DataSourceRegistry kinds;
  if (auto st = kinds.Register(std::string(kSchemaDataSource), gql::SchemaDataSourceFactory()); !st) {
    return failed("Could not register SchemaDataSource factory", st.error());
  }
  // SelfCallTransport is what keeps the fields' calls within the process.
  if (auto st = kinds.Register(std::string(kHttpJsonDataSource),
                               gql::HttpJsonDataSourceFactory(std::make_shared<SelfCallTransport>()));
      !st) {
    return failed("Could not register HttpJsonDataSource factory", st.error());
  }
  auto handler = gql::ExecutionHandler::Create(*planner, kinds, GraphQLDirectives());
  if (!handler) return failed("Could not setup base data source planner", handler.error());
  return {.engine = std::move(*handler)};
}

void LogFailure(const PreparedEngine& prepared) {
  // Tested first, because an unread schema leaves `engine` null as well and would otherwise be
  // logged as fatal.
  if (!prepared.schema_read) {
    Log().WithError(prepared.failure).Debug("Could not load graphql schema");
  } else if (!prepared.engine) {
    Log().WithError(prepared.failure).Fatal(prepared.fatal);
  }
}

namespace {

// The route on the master router behind the management API's session guard (not mounted
// without it, like every route of the tables), and in developer mode the playground.
void MountRoute(const web::Registry& registry, router::Handler serve, bool dev,
                const std::string& base_url, router::HostRouter& outer, router::Router& master) {
  const router::Middleware* guard = registry.FindMiddleware(access::kAPIAuthorisationRequired);
  if (guard == nullptr) return;
  auto& sub = master.Sub("/graphql");
  sub.Use(*guard);
  sub.Post("", std::move(serve));
  if (dev) MountPlayground(outer, base_url + "/graphql");
}

}  // namespace

void MountGraphQL(const web::Registry& registry, const PreparedEngine& prepared, bool dev,
                  const std::string& base_url, router::HostRouter& outer, router::Router& master) {
  if (!prepared.engine) return LogFailure(prepared);
  MountRoute(
      registry,
      [engine = prepared.engine](router::Exchange& ex) { ServeOnGraphQLThread(engine, ex); }, dev,
      base_url, outer, master);
}

void MountGraphQLWhenPrepared(const web::Registry& registry,
                              std::shared_future<PreparedEngine> pending, bool dev,
                              const std::string& base_url, router::HostRouter& outer,
                              router::Router& master) {
  MountRoute(
      registry,
      [pending = std::move(pending)](router::Exchange& ex) {
        // Blocks until the engine is made. The reference points into the future's shared state,
        // which the captured copy keeps alive.
        const PreparedEngine& prepared = pending.get();
        // Only while the process ends: the engine's failure was logged at the fatal level.
        if (!prepared.engine) return ex.response.WriteHeader(503);
        ServeOnGraphQLThread(prepared.engine, ex);
      },
      dev, base_url, outer, master);
}

void SetupGraphQLProxy(const web::Registry& registry, bool dev, router::HostRouter& outer,
                       router::Router& master) {
  // Read once, so that the engine's calls and the playground use the same address.
  std::string base_url = DashboardUrl(*config::Global());
  MountGraphQL(registry, PrepareGraphQLEngine(dev, base_url), dev, base_url, outer, master);
}

}  // namespace orv::dashboard::graphql::api
