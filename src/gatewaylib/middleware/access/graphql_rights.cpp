/*
 * Refuses a GraphQL operation that selects fields the key may not read. It parses nothing itself:
 * the document comes from the request context, where the GraphQL step left it, and the schema from
 * the API's spec, so that step has to run first.
 */
#include "gatewaylib/middleware/access/graphql_rights.hpp"

#include "gatewaylib/middleware/access/graphql_step.hpp"
#include "platform/graphql/operation.hpp"

namespace orv::gatewaylib::middleware::access {
namespace {

log::Entry RightsLog() { return log::Get().WithField("mw", "GranularAccessMiddleware"); }

Outcome CannotCheck(std::string_view why) {
  // The reason goes to the log only; the client gets a general message.
  RightsLog().Error("Error during GraphQL request restricted fields validation: '" +
                    std::string(why) + "'");
  return Outcome::Failed("there was a problem proxying the request", 500);
}

}  // namespace

Outcome CheckGraphQLRights(Exchange& x, const record::NullableList<user::GraphQLType>& restricted) {
  // Comes before the lookups below, so a key without restrictions passes even where schema or
  // parsed request is absent.
  if (restricted.empty()) return Outcome::Next();
  const auto& request = x.context.ctxGetGraphQLRequest();
  const auto& schema = x.api.spec->GraphQLSchema;
  // The GraphQL step has refused every request it could not read; without its result the
  // rights cannot be told, and the request does not pass unchecked.
  if (!schema) return CannotCheck("no schema");
  if (!request || !request->Document) return CannotCheck("no parsed GraphQL request");
  auto operation = platform::graphql::SelectOperation(*request->Document, request->OperationName);
  if (!operation) return CannotCheck(operation.error().message);
  platform::graphql::FieldRestrictions restrictions;
  for (const auto& type : restricted) {
    // Entries of the same type add up: User with "a" and User with "b" restrict both fields.
    restrictions[type.Name].insert(type.Fields.begin(), type.Fields.end());
  }
  auto errors =
      platform::graphql::RestrictedFields(*schema, *request->Document, **operation, restrictions);
  if (errors.empty()) return Outcome::Next();
  std::string reply = platform::graphql::ErrorDocument(errors);
  RightsLog().Debug("Error during GraphQL request restricted fields validation: '" + reply + "'");
  return WriteGraphQLError(x, reply, 400);
}

}  // namespace orv::gatewaylib::middleware::access
