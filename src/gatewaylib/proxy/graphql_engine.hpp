#pragma once
// The GraphQL execution engine of an API in the "executionEngine" mode: made once per API at
// each load from its schema and type-field configurations, it answers the API's GraphQL
// requests itself, its data sources calling upstreams through the API's round tripper. The
// request's parsed GraphQL request (left by the GraphQL step) is executed; the answer is 200
// with the result, or an error reply.
#include <memory>

#include "gatewaylib/loader/api_loader.hpp"
#include "gatewaylib/proxy/upstream_call.hpp"
#include "platform/graphql/engine.hpp"
#include "platform/graphql/http_json_source.hpp"

namespace orv::gatewaylib::proxy {

struct ApiRuntime;

// The engine's transport: an "orv://" URL names a loaded API (by name or id) whose chain serves
// the call inside this node; any other URL is an HTTP call under the node's upstream time
// limit, sent with the API's transport settings as the proxy sends its own (client
// certificates, public-key pins, forward proxy). Blocking: run on a worker.
class OrvRoundTripper : public platform::graphql::HttpTransport {
 public:
  OrvRoundTripper(ApiTransport transport, std::shared_ptr<loader::LoadScope> scope)
      : transport_(std::move(transport)), scope_(std::move(scope)) {}
  Result<platform::graphql::HttpAnswer> Send(
      const platform::graphql::HttpCall& call) const override;

 private:
  Result<platform::graphql::HttpAnswer> SendInternal(const platform::graphql::HttpCall& call) const;

  ApiTransport transport_;
  std::shared_ptr<loader::LoadScope> scope_;
};

// The API's engine; null (the reason logged) when it has no schema or the engine cannot be
// made from its configurations.
std::shared_ptr<const platform::graphql::ExecutionHandler> MakeGraphQLEngine(
    const ApiTransport& transport, const std::shared_ptr<loader::LoadScope>& scope,
    const log::Entry& log);

// Answers the request with the engine's execution of its GraphQL request.
void ServeGraphQLExecution(middleware::Exchange& x, const ApiRuntime& api);

}  // namespace orv::gatewaylib::proxy
