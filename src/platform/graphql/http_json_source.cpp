/*
 * Answers a field with the JSON that an HTTP call returns. Create checks the configuration once
 * and keeps the templates for the call and its optional body, along with the type names by status.
 * Resolve fills the templates, sends the call, and takes the parsed answer as the value; the
 * status then picks the type name that goes with it. Nothing is changed in the source while it
 * resolves.
 */
#include "platform/graphql/http_json_source.hpp"

#include <fmt/format.h>

#include "lib/record/json_text.hpp"
#include "platform/graphql/call_templates.hpp"
#include "platform/graphql/invalid_input.hpp"

namespace orv::platform::graphql {
namespace {

constexpr std::string_view kHttpJsonKind = "HttpJsonDataSource";

struct StatusMapping {
  int status = 0;
  std::string type_name;
};

class HttpJsonDataSource final : public DataSource {
 public:
  // Each wrong setting ends in an error here, when the source is made, rather than during a
  // request.
  static Result<std::unique_ptr<DataSource>> Create(std::shared_ptr<const HttpTransport> transport,
                                                    std::string_view config_text) {
    auto parsed = ConfigObject(config_text, kHttpJsonKind);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& config = *parsed;
    // Held as the concrete type until the end, because the settings below are written to its
    // private members.
    auto source = std::unique_ptr<HttpJsonDataSource>(new HttpJsonDataSource(std::move(transport)));
    auto call = CallTemplates::Read(config, kHttpJsonKind, "GET");
    if (!call) return std::unexpected(call.error());
    source->call_ = std::move(*call);
    // An absent or null body leaves body_ unset, and Resolve then puts no body on the call.
    if (auto it = config.find("body"); it != config.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(InvalidInput("HttpJsonDataSource: \"body\" is not a string"));
      auto body = FieldTemplate::Parse(it->get<std::string>());
      if (!body) return std::unexpected(body.error());
      source->body_ = std::move(*body);
    }
    auto default_type = ConfigText(config, "default_type_name", "", kHttpJsonKind);
    if (!default_type) return std::unexpected(default_type.error());
    source->default_type_name_ = std::move(*default_type);
    if (auto it = config.find("status_code_type_name_mappings"); it != config.end() && !it->is_null()) {
      if (!it->is_array()) return std::unexpected(InvalidInput("HttpJsonDataSource: status mappings are not a list"));
      for (const auto& m : *it) {
        // A missing "status_code" is read as null, so it fails the same test as one that is not an
        // integer.
        if (!m.is_object() || !m.value("status_code", Json()).is_number_integer()) {
          return std::unexpected(InvalidInput("HttpJsonDataSource: a status mapping needs a \"status_code\""));
        }
        Json type = m.value("type_name", Json(""));
        if (!type.is_string()) return std::unexpected(InvalidInput("HttpJsonDataSource: \"type_name\" is not a string"));
        source->mappings_.push_back({m["status_code"].get<int>(), type.get<std::string>()});
      }
    }
    return std::unique_ptr<DataSource>(std::move(source));
  }

  // The body template may read the parent as well as the URL and headers; a member left out here
  // might not be fetched with the parent, and the template would lack it.
  std::vector<std::string> ParentMembersRead() const override {
    std::vector<std::string> members;
    call_.AddParentMembersRead(members);
    if (body_) body_->AddParentMembersRead(members);
    return members;
  }

  ResolveOutput Resolve(const ResolveInput& input) const override {
    ResolveOutput out;
    TemplateContext context{input.arguments, input.object, input.request};
    // A template that cannot be filled: no call, no data.
    std::optional<HttpCall> call = call_.Fill(context, input.directives);
    if (!call) return out;
    if (body_) {
      auto body = body_->Fill(context, input.directives, FieldTemplate::Mode::kText);
      // A body that cannot be filled stops the call, just as a URL or header does.
      if (!body) return out;
      call->body = std::move(*body);
    }
    // The errors go to the caller: they name neither the address called nor the transport's
    // own words, which may hold it.
    auto answer = transport_->Send(*call);
    if (!answer) {
      out.error = "The data source could not be called.";
      return out;
    }
    // An error status is not a failure here: a 404 with a JSON body still gives a value, so that a
    // schema can describe it with a type of its own.
    std::optional<Json> body = ParseProjected(answer->body, input.projection);
    if (!body) {
      out.error = fmt::format("The data source's answer (status {}) is not JSON.", answer->status);
      return out;
    }
    out.value = std::move(*body);
    out.type_name = default_type_name_;
    // The first mapping with the status wins, otherwise the default stays. With 200 mapped to
    // Person and the default Failure, an answer of 404 is a Failure.
    for (const auto& m : mappings_) {
      if (m.status == answer->status) {
        out.type_name = m.type_name;
        break;
      }
    }
    return out;
  }

 private:
  explicit HttpJsonDataSource(std::shared_ptr<const HttpTransport> transport)
      : transport_(std::move(transport)) {}

  std::shared_ptr<const HttpTransport> transport_;
  CallTemplates call_;
  // Unset when the configuration gives no body.
  std::optional<FieldTemplate> body_;
  std::string default_type_name_;
  // Kept in the order of the configuration, which matters when a status is listed twice.
  std::vector<StatusMapping> mappings_;
};

}  // namespace

// The transport is shared by the factory and the sources it makes, so it outlives each of them.
DataSourceFactory HttpJsonDataSourceFactory(std::shared_ptr<const HttpTransport> transport) {
  return [transport = std::move(transport)](std::string_view config) {
    return HttpJsonDataSource::Create(transport, config);
  };
}

}  // namespace orv::platform::graphql
