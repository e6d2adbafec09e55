#include "gatewaylib/proxy/graphql_engine.hpp"

#include <exception>

#include "gatewaylib/middleware/node_stores.hpp"
#include "gatewaylib/proxy/answer_fields.hpp"
#include "gatewaylib/proxy/answer_handlers.hpp"
#include "gatewaylib/proxy/api_runtime.hpp"
#include "gatewaylib/middleware/record_hit.hpp"
#include "gatewaylib/proxy/target_url.hpp"
#include "platform/graphql/graphql_source.hpp"
#include "platform/graphql/http_json_source.hpp"
#include "platform/graphql/operation.hpp"
#include "platform/http/message/url.hpp"

namespace orv::gatewaylib::proxy {
namespace {

namespace graphql = platform::graphql;

log::Entry EngineLog() { return log::Get().WithField("prefix", "graphql"); }

constexpr std::string_view kProxyProblem = "There was a problem proxying the request";

// The kinds of data source an API's configurations may name. The "Orv" kinds are the same
// sources: their "orv://" addresses are the round tripper's to serve.
graphql::DataSourceRegistry DataSourceKinds(std::shared_ptr<const graphql::HttpTransport> transport,
                                            const log::Entry& log) {
  graphql::DataSourceRegistry kinds;
  // A kind that can't be registered is logged and skipped, and the remaining ones are still added,
  // so the engine can be built with fewer kinds than listed here.
  auto add = [&](const std::string& name, graphql::DataSourceFactory factory) {
    if (auto added = kinds.Register(name, std::move(factory)); !added) {
      log.WithError(added.error().message).Error(name + " couldn't be added");
    }
  };
  add("HTTPJSONDataSource", graphql::HttpJsonDataSourceFactory(transport));
  add("OrvRESTDataSource", graphql::HttpJsonDataSourceFactory(transport));
  add("GraphQLDataSource", graphql::GraphQLDataSourceFactory(transport));
  add("OrvGraphQLDataSource", graphql::GraphQLDataSourceFactory(transport));
  add("SchemaDataSource", graphql::SchemaDataSourceFactory());
  return kinds;
}

// Translates the definition's entries one for one and in order, then adds one entry of its own for
// introspection.
std::vector<graphql::FieldConfiguration> FieldConfigurations(const apidef::GraphQLConfig& config,
                                                             const graphql::Schema& schema) {
  std::vector<graphql::FieldConfiguration> configurations;
  for (const auto& given : config.TypeFieldConfigurations) {
    graphql::FieldConfiguration field;
    field.type_name = given.TypeName;
    field.field_name = given.FieldName;
    // Without a mapping in the definition the field's mapping stays unset, which is distinct from
    // a mapping that is present but disabled.
    if (given.Mapping)
      field.mapping = graphql::FieldMapping{given.Mapping->Disabled, given.Mapping->Path};
    field.data_source_kind = given.DataSource.Kind;
    // The configuration is passed on as JSON text, so an absent one becomes an empty object rather
    // than an empty string.
    field.data_source_config =
        given.DataSource.Config.text.empty() ? "{}" : given.DataSource.Config.text;
    configurations.push_back(std::move(field));
  }
  // Introspection needs a source too: "__schema" is tied to the schema's actual query type name,
  // so a schema whose query type is called "RootQuery" gets the entry under that name. The kind
  // named here must match the one registered in DataSourceKinds.
  if (const graphql::TypeDef* query = schema.QueryType()) {
    configurations.push_back({query->name, "__schema", std::nullopt, "SchemaDataSource", "{}"});
  }
  return configurations;
}

// What the data sources' templates read under ".request": the request's headers, the first
// value of each.
graphql::Json RequestContextOf(const platform::http::Request& request) {
  graphql::Json headers = graphql::Json::object();
  for (const auto& field : request.headers.All()) {
    std::string name(field.name);
    // The first value wins: with two "Accept" fields, "a" then "b", templates see "a". JSON keys
    // are case-sensitive, so names that differ only in case are kept as separate keys.
    if (!headers.contains(name)) headers[name] = std::string(field.value);
  }
  return {{"headers", std::move(headers)}, {"method", request.method}};
}

}  // namespace

Result<graphql::HttpAnswer> OrvRoundTripper::Send(const graphql::HttpCall& call) const {
  if (call.url.starts_with("orv://")) return SendInternal(call);
  // The node's default timeout is in seconds and may only be used when positive: 30 becomes 30000
  // ms, while zero or less falls back to the engine's own run time limit.
  const config::Config& conf = *transport_.spec->GlobalConfig;
  UpstreamCall upstream;
  upstream.method = call.method;
  upstream.url = call.url;
  for (const auto& [name, value] : call.headers) upstream.headers.Add(name, value);
  if (call.body) upstream.body = *call.body;
  // No call outlives the operation that makes it.
  upstream.timeout =
      conf.ProxyDefaultTimeout > 0
          ? std::chrono::milliseconds(static_cast<std::int64_t>(conf.ProxyDefaultTimeout * 1000))
          : graphql::kMaxRunTime;
  upstream.max_answer_bytes = graphql::kMaxAnswerBytes;
  auto answer = CallUpstream(upstream, transport_);
  if (!answer) {
    EngineLog().WithError(answer.error().message).Error("The data source's upstream call failed");
    return std::unexpected(answer.error());
  }
  return graphql::HttpAnswer{answer->status, std::move(answer->body)};
}

// Serves the call in this process, with the URL's host naming the target API. The chain runs to
// its end before the answer is read from the local response.
Result<graphql::HttpAnswer> OrvRoundTripper::SendInternal(const graphql::HttpCall& call) const {
  auto target = ParseTargetUrl(call.url);
  const loader::World* world = scope_ ? scope_->world.load() : nullptr;
  // An unparsable URL, a missing scope, a world not yet set and an unmatched host all leave this
  // null, so they share the one not-found error below.
  const loader::LoadedApi* api = target && world ? world->FuzzyFind(target->host) : nullptr;
  if (!api || !api->chain) {
    EngineLog()
        .WithField("looping_url", "orv://" + (target ? target->host : std::string()))
        .Error("Couldn't detect target");
    return std::unexpected(Error("handler could", ErrorKind::kNotFound));
  }
  platform::http::Request request;
  request.method = call.method;
  request.target = target->path.empty() ? "/" : target->path;
  if (!target->raw_query.empty()) request.target += "?" + target->raw_query;
  // For the target "/list?a=1" the mark is found at 5, giving the path "/list" and the raw query
  // "a=1". With no mark, substr takes the whole target. A path that fails to decode is used as
  // written.
  std::size_t query = request.target.find('?');
  auto path = platform::http::PercentDecode(request.target.substr(0, query), false);
  request.path = path ? *path : request.target.substr(0, query);
  if (query != std::string::npos) request.raw_query = request.target.substr(query + 1);
  for (const auto& [name, value] : call.headers) request.headers.Add(name, value);
  if (call.body) request.body = *call.body;
  // No client connection stands behind this request, so the target's chain sees a loopback
  // address. It also gets a fresh context: of the outer request, only what the call's headers
  // carry reaches it.
  request.remote_addr = "127.0.0.1:0";
  EngineLog()
      .WithField("looping_url", "orv://" + target->host)
      .Debug("Executing request on internal route");
  platform::http::Response response;
  ctx::RequestContext context;
  context.IncLoopLevel(0);
  api->chain->Serve(request, response, context);
  // The body is copied because the response is destroyed on return.
  return graphql::HttpAnswer{response.Status(), std::string(response.Body())};
}

std::shared_ptr<const graphql::ExecutionHandler> MakeGraphQLEngine(
    const ApiTransport& transport, const std::shared_ptr<loader::LoadScope>& scope,
    const log::Entry& log) {
  const auto& spec = transport.spec;
  // A null engine is a valid result: the API still loads, and ServeGraphQLExecution answers its
  // requests with a 500.
  if (!spec->GraphQLSchema) return nullptr;  // logged when the spec was made
  const auto& config = spec->def().GraphQL;
  auto planner = graphql::Planner::Create(spec->GraphQLSchema,
                                          FieldConfigurations(config, *spec->GraphQLSchema));
  auto round_tripper = std::make_shared<const OrvRoundTripper>(transport, scope);
  // A planner failure is carried over as the engine's error, so the single check below reports
  // either step.
  auto engine =
      planner ? graphql::ExecutionHandler::Create(*planner, DataSourceKinds(round_tripper, log), {})
              : std::unexpected(planner.error());
  if (!engine) {
    log.Error("GraphQL execution engine couldn't created: " + engine.error().message);
    return nullptr;
  }
  return *engine;
}

void ServeGraphQLExecution(middleware::Exchange& x, const ApiRuntime& api) {
  // The detailed reason goes to the log only; the client gets the fixed message with status 500.
  auto fail = [&](std::string_view why) {
    EngineLog().Error("http: proxy error: " + std::string(why));
    middleware::HandleError(x, *api.templates, kProxyProblem, 500, true);
  };
  if (!api.graphql_engine) return fail("execution engine is nil");
  const auto& parsed = x.context.ctxGetGraphQLRequest();
  if (!parsed) return fail("graphql request is nil");
  graphql::GraphQLRequest request{parsed->Query, parsed->OperationName, graphql::Json::object()};
  // Variables that are absent or not an object, such as null, leave the empty object set above.
  if (parsed->Variables.is_object()) request.variables = graphql::Json(parsed->Variables);
  graphql::ExecutionOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  try {
    outcome = api.graphql_engine->Execute(request, RequestContextOf(x.request));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  int status = 200;
  std::string body;
  switch (outcome.kind) {
    case graphql::ExecutionOutcome::Kind::kOk:
      body = graphql::JsonText(outcome.result);
      break;
    case graphql::ExecutionOutcome::Kind::kRequestError: {
      std::vector<graphql::ValidationError> errors;
      // A request error carries only its message, with the second member left empty. It still
      // passes through the response handlers and is recorded as a hit with status 400.
      for (auto& message : outcome.errors) errors.push_back({std::move(message), {}});
      status = 400;
      body = graphql::ErrorDocument(errors);
      break;
    }
    case graphql::ExecutionOutcome::Kind::kFailed: {
      std::string why;
      // Messages are joined into one log line: "a" and "b" give "a; b".
      for (const auto& message : outcome.errors) why += (why.empty() ? "" : "; ") + message;
      return fail(why);
    }
  }
  // The engine's work stands where the upstream's wait would.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  // The engine's answer is written as an upstream's is: its fields with the caller's quota,
  // then the API's response handlers.
  platform::http::Headers engine_fields;
  engine_fields.Set("Content-Type", "application/json");
  auto& fields = x.response.Header();
  if (api.spec->GlobalConfig->CloseConnections) fields.Set("Connection", "close");
  CopyAnswerFields(engine_fields, request::HopFilter(engine_fields, false),
                   RateLimitFields::For(x.context, api.spec->def().APIID), fields);
  middleware::UpstreamResponse answer{status, fields, body};
  // A true result ends the request here, so the hit below is not recorded and the body is not
  // written by this function.
  if (RunResponseHandlers(api, x, answer)) return;
  // Recording must come before WriteOwned, which moves the body away. The same elapsed time is
  // given for both latency values.
  middleware::RecordHit(x.request, x.context, *api.context, {elapsed, elapsed}, status, &body);
  x.response.WriteHeader(status);
  x.response.WriteOwned(std::move(body));
}

}  // namespace orv::gatewaylib::proxy
