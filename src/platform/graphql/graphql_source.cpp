/*
 * Answers a field by posting it as an operation to another GraphQL server. The factory keeps the
 * transport and has Create check each configuration once, so that a source exists only with usable
 * call templates. Resolve then fills those templates from the arguments, the parent object and the
 * request, puts the forwarded operation in the body, sends the call, and sorts the answer into a
 * value and a list of errors. Resolve is const and keeps nothing between calls.
 */
#include "platform/graphql/graphql_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/graphql/call_templates.hpp"

namespace orv::platform::graphql {
namespace {

constexpr std::string_view kGraphQLKind = "GraphQLDataSource";

// Tells whether the configuration already sets the header, in whatever case it is written. The
// length is compared first because std::equal reads as many characters of the literal as the name
// has.
bool NamesContentType(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name.size() == 12 &&
        std::equal(name.begin(), name.end(), "content-type", [](char a, char b) {
          // std::tolower is undefined for negative values, which a plain char can hold; hence the
          // cast.
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return true;
    }
  }
  return false;
}

class GraphQLDataSource final : public DataSource {
 public:
  static Result<std::unique_ptr<DataSource>> Create(std::shared_ptr<const HttpTransport> transport,
                                                    std::string_view config_text) {
    auto config = ConfigObject(config_text, kGraphQLKind);
    if (!config) return std::unexpected(config.error());
    auto call = CallTemplates::Read(*config, kGraphQLKind, "POST");
    if (!call) return std::unexpected(call.error());
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<DataSource>(
        new GraphQLDataSource(std::move(transport), std::move(*call)));
  }

  // Reports what the URL and header templates read from the parent, so that a forwarded parent
  // selection can ask for it: a URL with ".object.id" needs "id" even when the client did not
  // select it.
  std::vector<std::string> ParentMembersRead() const override {
    std::vector<std::string> members;
    call_.AddParentMembersRead(members);
    return members;
  }

  ResolveOutput Resolve(const ResolveInput& input) const override {
    ResolveOutput out;
    // Without a selected field there is no operation to forward; the output stays empty, with no
    // error.
    if (input.selected == nullptr) return out;
    TemplateContext context{input.arguments, input.object, input.request};
    std::optional<HttpCall> call = call_.Fill(context, input.directives);
    if (!call) return out;  // a template that cannot be filled: no call, no data
    ForwardedOperation operation = input.selected->Forward();
    call->body = JsonText(
        Json{{"query", std::move(operation.query)}, {"variables", std::move(operation.variables)}});
    // A configured content type wins, and the header is not sent twice.
    if (!NamesContentType(call->headers))
      call->headers.emplace_back("Content-Type", "application/json");
    // As for the HTTP-JSON source: the caller hears neither the address nor the transport's words.
    auto answer = transport_->Send(*call);
    if (!answer) {
      out.error = "The data source could not be called.";
      return out;
    }
    // Names the parts of the answer worth keeping: with a projection, for a field "user", only the
    // projected members of data.user, otherwise all of "data". The errors are kept whole because
    // their paths and extensions have no fixed shape.
    Projection reach;
    if (input.projection) {
      reach.members["data"].members[operation.field_name] = *input.projection;
    } else {
      reach.members["data"].whole = true;
    }
    reach.members["errors"].whole = true;
    std::optional<Json> document = ParseProjected(answer->body, &reach);
    if (!document || !document->is_object()) {
      out.error = fmt::format("The data source's answer (status {}) is not JSON.", answer->status);
      return out;
    }
    // A null pointer means the member is absent, which differs from a member that is null:
    // {"data":null} passes the test below, {"message":"no route"} does not. The status decides
    // nothing here and only appears in the messages.
    const Json* data = document->contains("data") ? &(*document)["data"] : nullptr;
    const Json* errors = document->contains("errors") ? &(*document)["errors"] : nullptr;
    if ((data == nullptr || !(data->is_object() || data->is_null())) &&
        (errors == nullptr || !errors->is_array())) {
      out.error = fmt::format("The data source's answer (status {}) is not a GraphQL response.",
                              answer->status);
      return out;
    }
    // Errors do not rule out a value: a partial answer gives both.
    if (errors != nullptr && errors->is_array()) {
      for (const auto& given : *errors)
        out.errors.push_back(ReportedError(given, operation.field_name));
    }
    if (data != nullptr && data->is_object()) {
      if (auto it = data->find(operation.field_name); it != data->end()) out.value = std::move(*it);
    }
    return out;
  }

 private:
  GraphQLDataSource(std::shared_ptr<const HttpTransport> transport, CallTemplates call)
      : transport_(std::move(transport)), call_(std::move(call)) {}

  // One of the server's errors as the engine reports it: the path below the forwarded root
  // field (the server's path begins with it), the message, the extensions.
  static SourceError ReportedError(const Json& given, const std::string& field_name) {
    SourceError error;
    const Json message = given.is_object() ? given.value("message", Json()) : Json();
    error.message = message.is_string() ? message.get<std::string>()
                                        : std::string("The data source reported an error.");
    if (!given.is_object()) return error;
    // With the field "user", the path ["user","friends",0] becomes ["friends",0]. A path that is
    // missing or begins otherwise is left empty, which places the error at the field itself.
    if (auto path = given.find("path");
        path != given.end() && path->is_array() && !path->empty() && (*path)[0] == field_name) {
      for (std::size_t i = 1; i < path->size(); ++i) {
        const Json& step = (*path)[i];
        if (step.is_string() || step.is_number_unsigned() || step.is_number_integer()) {
          error.path.push_back(step);
        }
      }
    }
    if (auto extensions = given.find("extensions");
        extensions != given.end() && extensions->is_object()) {
      error.extensions = *extensions;
    }
    return error;
  }

  std::shared_ptr<const HttpTransport> transport_;
  CallTemplates call_;
};

}  // namespace

// The returned factory can be called many times: it hands a copy of its shared pointer to each
// source, and the transport lives as long as the last of them.
DataSourceFactory GraphQLDataSourceFactory(std::shared_ptr<const HttpTransport> transport) {
  return [transport = std::move(transport)](std::string_view config) {
    return GraphQLDataSource::Create(transport, config);
  };
}

}  // namespace orv::platform::graphql
