/*
 * Lists how the engine resolves fields: the schema from its own data source, others by a call to
 * the REST API, and some by reading a member with a different name. A Call holds what varies
 * between the REST fields, and HttpJsonEntry puts the base URL in front and packs the result as
 * JSON text. Rename makes the entries that need no call. The "{{ }}" parts are stored unfilled,
 * since their values come from the request, the field's arguments or the parent object.
 */
#include "dashboard/graphql/field_configurations.hpp"

#include "lib/record/json.hpp"

namespace orv::dashboard::graphql {
namespace {

using platform::graphql::FieldConfiguration;
using platform::graphql::FieldMapping;

// Passes the caller's own credentials on to each call. The names after ".request.headers" must be
// spelled as CanonicalHeaderName writes them, because they are keys of the request context.
const std::vector<SourceHeader>& QueryHeaders() {
  static const std::vector<SourceHeader> headers = {
      {"Authorization", "{{ .request.headers.Authorization }}"},
      {"Cookie", "{{ .request.headers.Cookie }}"},
  };
  return headers;
}

std::vector<SourceHeader> MutationHeaders() {
  std::vector<SourceHeader> headers = QueryHeaders();
  // The two spellings differ on purpose: the call sends "X-CSRF-Token", but the context holds the
  // incoming header under "X-Csrf-Token", and JSON keys are case-sensitive.
  headers.push_back({"X-CSRF-Token", "{{ .request.headers.X-Csrf-Token }}"});
  return headers;
}

// The defaults describe a GET for a query field, so a table row names only what differs.
// Designated initialisers must follow the order of declaration, so moving a member here breaks the
// rows below.
struct Call {
  std::string type = "query";
  std::string field;
  std::string method = "GET";
  std::string path;
  std::optional<std::string> body;
  bool csrf = false;
  std::string success_type;  // the type named on status 200; empty: the declared type
  std::optional<FieldMapping> mapping = FieldMapping{};
};

FieldConfiguration HttpJsonEntry(std::string_view base_url, const Call& call) {
  FieldSourceConfig source;
  source.URL = std::string(base_url) + call.path;
  source.Method = call.method;
  source.Body = call.body;
  // A call marked `csrf` also carries the caller's CSRF token; the others send only the
  // credentials.
  source.Headers = call.csrf ? MutationHeaders() : QueryHeaders();
  source.StatusCodeTypeNameMappings[0].TypeName = call.success_type;
  return {call.type, call.field, call.mapping, std::string(kHttpJsonDataSource), record::ToJson(source)};
}

// The source name and its configuration stay empty: the field takes its value from `member` of the
// object its parent already holds.
FieldConfiguration Rename(std::string type, std::string field, std::string member) {
  return {std::move(type), std::move(field), FieldMapping{false, std::move(member)}, "", ""};
}

}  // namespace

std::vector<FieldConfiguration> GenerateTypeFieldConfigurations(std::string_view base_url) {
  // Shared by "key", "keys_update" and "keys_delete". The directive writes the rest of the path
  // and the query: {"key":"abc","hashed":true} gives "/api/keys/abc/?hashed=true".
  const std::string keys_query = "/api/keys/{{ keysQuery .arguments.query }}";
  // ".arguments" are the field's own arguments, and ".object" is the parent object, used by the
  // rows for AccessDefinition and KeyData_data. Each mutation row sets `csrf`, and each has a body
  // except the two deletes; a new mutation should follow suit.
  const std::vector<Call> calls = {
      {.field = "apis",
       .path = "/api/apis?graph=true&p={{ .arguments.query.page }}&sort={{ .arguments.query.sort }}"
               "&q={{ escape .arguments.query.name }}&auth_type={{ .arguments.query.auth_type }}"
               "&category={{ .arguments.query.category }}",
       .success_type = "ApiDefinitions"},
      {.field = "api", .path = "/api/apis/{{ .arguments.id }}?graph=true", .success_type = "ApiDefinition"},
      {.field = "policies",
       .path = "/api/portal/policies/search?p={{ .arguments.query.page }}&sort={{ .arguments.query.sort }}"
               "&q={{ escape .arguments.query.q }}&state={{ .arguments.query.state }}"
               "&api_id={{ .arguments.query.api_id }}&auth_type={{ .arguments.query.auth_type }}"
               "&policy_ids={{ .arguments.query.policy_ids }}",
       .success_type = "Policies"},
      {.field = "policy", .path = "/api/portal/policies/{{ .arguments.id }}", .success_type = "Policy"},
      {.field = "keys", .path = "/api/keys/detailed/?p={{ .arguments.page }}&q={{ .arguments.query }}",
       .success_type = "KeysDetailed"},
      {.field = "key", .path = keys_query, .success_type = "KeyData"},
      {.field = "certs", .path = "/api/certs/details/?p={{ .arguments.page }}", .success_type = "CertificateDetailedList"},
      {.type = "mutation", .field = "create_policy", .method = "POST", .path = "/api/portal/policies",
       .body = "{{ .arguments.policy }}", .csrf = true},
      {.type = "mutation", .field = "update_policy", .method = "PUT", .path = "/api/portal/policies/{{ .arguments.id }}",
       .body = "{{ .arguments.policy }}", .csrf = true},
      {.type = "mutation", .field = "delete_policy", .method = "DELETE",
       .path = "/api/portal/policies/{{ .arguments.id }}", .csrf = true},
      {.type = "mutation", .field = "keys_create", .method = "POST", .path = "/api/keys/?basic_auth={{ .arguments.basic_auth }}",
       .body = "{{ .arguments.key }}", .csrf = true, .success_type = "KeyData"},
      {.type = "mutation", .field = "keys_preview", .method = "POST", .path = "/api/keys/preview",
       .body = "{{ .arguments.key }}", .csrf = true, .success_type = "KeyData"},
      {.type = "mutation", .field = "keys_update", .method = "PUT", .path = keys_query, .body = "{{ .arguments.key }}",
       .csrf = true},
      {.type = "mutation", .field = "keys_delete", .method = "DELETE", .path = keys_query, .csrf = true},
      {.type = "AccessDefinition", .field = "api", .path = "/api/apis/{{ .object.api_id }}?graph=true"},
      // Every policy the key names, not the search's first page ("p" -1).
      {.type = "KeyData_data", .field = "apply_policies_data",
       .path = "/api/portal/policies/search?p=-1&policy_ids={{ flattenIDs .object.apply_policies }}",
       .mapping = FieldMapping{false, "Data"}},
      {.type = "KeyData_data", .field = "certificate_meta", .path = "/api/certs/{{ .object.certificate }}"},
  };
  std::vector<FieldConfiguration> out;
  // The one entry without a field mapping and without a REST call; its kind is the one registered
  // with SchemaDataSourceFactory.
  out.push_back({"query", "__schema", std::nullopt, std::string(kSchemaDataSource), "{}"});
  for (const auto& call : calls) out.push_back(HttpJsonEntry(base_url, call));
  // The member must match the REST answer's spelling, which varies by route: the page count is
  // "pages" here and for certificates, but "Pages" for policies.
  out.push_back(Rename("ApiDefinitions", "total_pages", "pages"));
  // The schema's names are lower case while the REST answer's are capitalised, so these four need
  // an entry each.
  out.push_back(Rename("RequestResult", "message", "Message"));
  out.push_back(Rename("RequestResult", "status", "Status"));
  out.push_back(Rename("RequestResult", "meta", "Meta"));
  out.push_back(Rename("RequestResult", "errors", "Errors"));
  out.push_back(Rename("CertificateDetailedList", "total_pages", "pages"));
  // "not_after" is the end of a certificate's validity and "not_before" its start, so "after"
  // holds the later of the two dates.
  out.push_back(Rename("CertificateMeta", "after", "not_after"));
  out.push_back(Rename("CertificateMeta", "before", "not_before"));
  // The policy search puts its list under "Data", which is also why the "apply_policies_data" row,
  // calling the same route, maps to that member.
  out.push_back(Rename("Policies", "policies", "Data"));
  out.push_back(Rename("Policies", "total_pages", "Pages"));
  return out;
}

}  // namespace orv::dashboard::graphql
