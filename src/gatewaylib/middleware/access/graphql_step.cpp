/*
 * Turns a request body into a parsed and validated GraphQL request. Failures before a document
 * exists, such as a body that is not JSON, go back as a failed outcome with a plain message.
 * Errors in the document itself are collected and written to the response as a GraphQL error
 * document. Between the two, the request is stored in the context, so later steps find it only
 * when decoding succeeded.
 */
#include "gatewaylib/middleware/access/graphql_step.hpp"

#include "gatewaylib/middleware/whole_body.hpp"
#include "lib/record/json_text.hpp"
#include "platform/graphql/document_parser.hpp"
#include "platform/graphql/operation.hpp"
#include "platform/graphql/validation.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

log::Entry GraphQLLog() { return log::Get().WithField("mw", "GraphQLMiddleware"); }

constexpr std::string_view kProxyProblem = "there was a problem proxying the request";

Error DecodeError(std::string message) {
  return Error(std::move(message), ErrorKind::kInvalidArgument);
}

}  // namespace

Result<ctx::GraphQLRequest> DecodeGraphQLRequest(std::string_view body) {
  if (body.empty()) return std::unexpected(DecodeError("the GraphQL request body is empty"));
  Json parsed = record::ParseJsonOrDiscarded<Json>(body);
  if (parsed.is_discarded()) {
    return std::unexpected(DecodeError("the GraphQL request body is not JSON"));
  }
  if (!parsed.is_object()) {
    return std::unexpected(DecodeError("the GraphQL request body is not a JSON object"));
  }
  ctx::GraphQLRequest request;
  // Treats an explicit null like an absent member. The pointer leads into `parsed`, so values are
  // copied out before the function returns.
  auto member = [&](std::string_view name) -> const Json* {
    auto found = parsed.find(name);
    return found == parsed.end() || found->is_null() ? nullptr : &*found;
  };
  // An absent query is not refused here: Query stays empty and the parser judges it.
  if (const Json* query = member("query")) {
    if (!query->is_string()) return std::unexpected(DecodeError("\"query\" is not a string"));
    request.Query = query->get<std::string>();
  }
  if (const Json* name = member("operationName")) {
    if (!name->is_string()) {
      return std::unexpected(DecodeError("\"operationName\" is not a string"));
    }
    request.OperationName = name->get<std::string>();
  }
  // Later steps can rely on an object here: absent or null variables give {}, and [1] is refused.
  request.Variables = Json::object();
  if (const Json* variables = member("variables")) {
    if (!variables->is_object()) {
      return std::unexpected(DecodeError("\"variables\" is not an object"));
    }
    request.Variables = *variables;
  }
  return request;
}

Outcome WriteGraphQLError(Exchange& x, std::string_view document, int status) {
  x.response.Header().Set("Content-Type", "application/json");
  x.response.WriteHeader(status);
  x.response.Write(document);
  return Outcome::Answered();
}

Outcome GraphQLMiddleware::ProcessRequest(Exchange& x, const Json&) {
  const auto& schema = x.api.spec->GraphQLSchema;
  if (!schema) {
    GraphQLLog().Error("Schema is not created");
    return Outcome::Failed(std::string(kProxyProblem), 500);
  }
  // Must come before the read, since the step declares itself non-blocking. Nothing has been
  // changed yet, so the step can start over.
  if (middleware::BodyReadWouldBlock(x)) return Outcome::WouldBlock();
  auto body = middleware::ReadWholeBody(x.request, middleware::BodyReadLimit(x));
  if (!body) return Outcome::Failed(body.error().message, 400);
  auto decoded = DecodeGraphQLRequest(*body);
  if (!decoded) {
    GraphQLLog().Debug("Error while unmarshalling GraphQL request: '" + decoded.error().message +
                       "'");
    return Outcome::Failed(decoded.error().message, 400);
  }
  auto request = std::make_shared<ctx::GraphQLRequest>(std::move(*decoded));
  std::vector<platform::graphql::ValidationError> errors;
  auto document = platform::graphql::ParseDocument(request->Query);
  if (!document) {
    errors.push_back({document.error().message, {}});
  } else {
    errors = platform::graphql::Validate(*schema, *document);
    // The operation is selected only in a valid document, so a bad name is reported alone and not
    // among validation errors.
    if (errors.empty()) {
      auto operation = platform::graphql::SelectOperation(*document, request->OperationName);
      if (!operation) errors.push_back({operation.error().message, {}});
    }
    // Moves the document out, so validation and selection have to be finished. An invalid document
    // is kept too; one that did not parse leaves Document null.
    request->Document = std::make_shared<const platform::graphql::Document>(std::move(*document));
  }
  // Gives up `request`; from here on only `errors` may be used.
  x.context.ctxSetGraphQLRequest(std::move(request));
  if (errors.empty()) return Outcome::Next();
  std::string reply = platform::graphql::ErrorDocument(errors);
  GraphQLLog().Debug("Error while validating GraphQL request: '" + reply + "'");
  return WriteGraphQLError(x, reply, 400);
}

}  // namespace orv::gatewaylib::middleware::access
