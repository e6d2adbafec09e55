#pragma once
// The GraphQL step of an API that serves GraphQL: the body decoded as a GraphQL request
// ("query", "operationName", "variables"), its document parsed and checked against the API's
// schema (the operation it names included), and the request kept in the context for the
// steps after it (restricted fields, query depth, the execution engine), whatever the outcome
// once decoded. A document with errors is answered here with the GraphQL error document and 400.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::access {

// The GraphQL request of a body; errors read as the reply's message.
Result<ctx::GraphQLRequest> DecodeGraphQLRequest(std::string_view body);

// Answers with the GraphQL error document of `document` (JSON text) and `status`.
Outcome WriteGraphQLError(Exchange& x, std::string_view document, int status);

class GraphQLMiddleware : public Middleware {
 public:
  std::string Name() const override { return "GraphQLMiddleware"; }
  // Reads the body: on the I/O thread only when it is already whole.
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::access
