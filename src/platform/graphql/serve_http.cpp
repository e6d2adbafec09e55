/*
 * Answers one GraphQL request body: it checks size and shape, fills a GraphQLRequest, executes it
 * and turns the outcome into a status. Only status 200 carries a body; the other replies are
 * empty, so error messages from the outcome do not reach the client.
 */
#include "platform/graphql/engine.hpp"

#include <exception>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/graphql/limits.hpp"

namespace orv::platform::graphql {

HttpReply ServeGraphQL(const ExecutionHandler& handler, std::string_view body,
                       const Json& request_context) {
  if (body.size() > kMaxRequestBytes) return {413, {}};
  // Counting comes before parsing, so a small body with a great many values, such as [0,0,0,...],
  // is refused before a tree is built for it.
  if (!record::CheckJsonValueCount(body, kMaxRequestValues)) return {400, {}};
  Json parsed = record::ParseJsonOrDiscarded<Json>(body);
  if (parsed.is_discarded() || !parsed.is_object()) return {400, {}};
  GraphQLRequest request;
  auto query = parsed.find("query");
  if (query == parsed.end() || !query->is_string()) return {400, {}};
  request.query = query->get<std::string>();
  // An absent name and an explicit null mean the same.
  if (auto name = parsed.find("operationName"); name != parsed.end() && !name->is_null()) {
    if (!name->is_string()) return {400, {}};
    request.operation_name = name->get<std::string>();
  }
  if (auto vars = parsed.find("variables"); vars != parsed.end() && !vars->is_null()) {
    if (!vars->is_object()) return {400, {}};
    request.variables = std::move(*vars);
  }
  ExecutionOutcome outcome;
  try {
    outcome = handler.Execute(request, request_context);
  } catch (const std::exception&) {
    // A value of an unexpected shape deep in a library call: the execution as a whole fails.
    return {500, {}};
  }
  switch (outcome.kind) {
    case ExecutionOutcome::Kind::kOk:
      return {200, JsonText(outcome.result)};
    case ExecutionOutcome::Kind::kRequestError:
      return {400, {}};
    case ExecutionOutcome::Kind::kFailed:
      return {500, {}};
  }
  return {500, {}};
}

}  // namespace orv::platform::graphql
