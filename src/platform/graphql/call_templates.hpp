#pragma once
// What the engine's HTTP data sources configure alike: the address, method and headers of
// their call, as templates over the field's arguments, parent value and request.
//
// Configuration members read: "url" (template, required), "method" (text) and "headers"
// ([{"key": name, "value": template}]).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/field_template.hpp"
#include "platform/graphql/http_json_source.hpp"
#include "platform/graphql/json.hpp"

namespace orv::platform::graphql {

struct CallTemplates {
  FieldTemplate url;
  std::string method;
  std::vector<std::pair<std::string, FieldTemplate>> headers;

  // `kind` names the source in errors; `default_method` stands when "method" is absent.
  static Result<CallTemplates> Read(const Json& config, std::string_view kind,
                                    std::string default_method);

  // The call with its templates filled (no body); nullopt when one cannot be filled.
  std::optional<HttpCall> Fill(const TemplateContext& context,
                               const TemplateDirectives& directives) const;
  void AddParentMembersRead(std::vector<std::string>& into) const;
};

// A source's configuration text as a JSON object; `kind` names the source in the error.
Result<Json> ConfigObject(std::string_view config_text, std::string_view kind);

// A string member of a source's configuration; `fallback` when absent or null.
Result<std::string> ConfigText(const Json& config, const char* name, std::string fallback,
                               std::string_view kind);

}  // namespace orv::platform::graphql
