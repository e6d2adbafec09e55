#pragma once
// Mounts the GraphQL endpoint on a route build: POST "/graphql" on the master router, behind
// the management API's session guard (APIAuthorisationRequired), answered by the engine with
// the server's schema, field configurations and directives. Every field is a call into the
// server's own REST API with the caller's credentials, dispatched in-process.
//
// A schema that cannot be loaded leaves "/graphql" unrouted (logged at debug level); a schema
// or configuration the engine refuses ends the process. No websocket transport: a GET (and so
// a websocket handshake) never reaches the engine.
#include <future>
#include <memory>
#include <string>

#include "dashboard/web/registry.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::graphql::api {

// The engine a route build mounts, made apart from the build (it reads no route, only the
// schema and the dashboard's base URL), so that the start can make it on a thread of its own.
struct PreparedEngine {
  bool schema_read = true;  // false: the schema could not be read (`failure` says why)
  std::shared_ptr<const platform::graphql::ExecutionHandler> engine;  // null on a failure
  std::string failure;  // the error's text
  std::string fatal;    // with a read schema: the log line that ends the process
};
PreparedEngine PrepareGraphQLEngine(bool dev, const std::string& base_url);
// Logs a failure to make the engine as the mount does: an unread schema at debug level, any
// other failure at the fatal level (which ends the process). Nothing for an engine.
void LogFailure(const PreparedEngine& prepared);

// Mounts a prepared engine as SetupGraphQLProxy does (logging a failure instead); `base_url` is
// the one it was prepared with.
void MountGraphQL(const web::Registry& registry, const PreparedEngine& prepared, bool dev,
                  const std::string& base_url, platform::router::HostRouter& outer,
                  platform::router::Router& master);
// Mounts the route at once for an engine still being made from a schema that was read: each
// request of the route waits for it (none after it is made); the maker logs its failure.
void MountGraphQLWhenPrepared(const web::Registry& registry,
                              std::shared_future<PreparedEngine> pending, bool dev,
                              const std::string& base_url, platform::router::HostRouter& outer,
                              platform::router::Router& master);

// Prepares the engine for the current base URL and mounts it.
// `dev`: the schema from the source files on disk, and a playground page at "/playground" (with
// its files below it) on the outer router, for any host and without a session.
void SetupGraphQLProxy(const web::Registry& registry, bool dev, platform::router::HostRouter& outer,
                       platform::router::Router& master);

}  // namespace orv::dashboard::graphql::api
