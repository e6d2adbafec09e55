#pragma once
// Mounts the GraphQL endpoint on a route build: POST "/graphql" on the master router, behind
// the management API's session guard (APIAuthorisationRequired), answered by the engine with
// the server's schema, field configurations and directives. Every field is a call into the
// server's own REST API with the caller's credentials, dispatched in-process.
//
// A schema that cannot be loaded leaves "/graphql" unrouted (logged at debug level); a schema
// or configuration the engine refuses ends the process. No websocket transport: a GET (and so
// a websocket handshake) never reaches the engine.
#include "dashboard/web/registry.hpp"
#include "platform/router/router.hpp"

namespace orv::dashboard::graphql::api {

// `dev`: the schema from the source files on disk, and a playground page at "/playground" (with
// its files below it) on the outer router, for any host and without a session.
void SetupGraphQLProxy(const web::Registry& registry, bool dev, platform::router::HostRouter& outer,
                       platform::router::Router& master);

}  // namespace orv::dashboard::graphql::api
