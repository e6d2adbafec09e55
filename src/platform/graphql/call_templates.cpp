/*
 * Turns a data source's configuration into parsed templates, and those into HTTP calls.
 * ConfigObject yields the JSON object, CallTemplates::Read takes its members and parses the
 * templates, so a bad one is reported at reading time, and Fill then builds a new HttpCall without
 * changing the templates.
 */
#include "platform/graphql/call_templates.hpp"

#include <fmt/format.h>

#include "lib/record/json_text.hpp"
#include "platform/graphql/invalid_input.hpp"

namespace orv::platform::graphql {

Result<Json> ConfigObject(std::string_view config_text, std::string_view kind) {
  Json config = record::ParseJsonOrDiscarded<Json>(config_text);
  if (config.is_discarded() || !config.is_object()) {
    // Broken JSON and valid JSON of another type, such as [1], get the same message.
    return std::unexpected(
        InvalidInput(fmt::format("{} configuration is not a JSON object", kind)));
  }
  return config;
}

Result<std::string> ConfigText(const Json& config, const char* name, std::string fallback,
                               std::string_view kind) {
  auto it = config.find(name);
  // Null counts as absent, but an explicit "" is returned as it is and does not become the
  // fallback.
  if (it == config.end() || it->is_null()) return fallback;
  if (!it->is_string())
    return std::unexpected(InvalidInput(fmt::format("{}: {:?} is not a string", kind, name)));
  return it->get<std::string>();
}

Result<CallTemplates> CallTemplates::Read(const Json& config, std::string_view kind,
                                          std::string default_method) {
  CallTemplates call;
  auto url = ConfigText(config, "url", "", kind);
  if (!url) return std::unexpected(url.error());
  // With "" as the fallback, an absent, null or empty "url" all end here.
  if (url->empty())
    return std::unexpected(InvalidInput(fmt::format("{}: \"url\" is missing", kind)));
  auto url_template = FieldTemplate::Parse(*url);
  if (!url_template) return std::unexpected(url_template.error());
  call.url = std::move(*url_template);
  auto method = ConfigText(config, "method", std::move(default_method), kind);
  if (!method) return std::unexpected(method.error());
  call.method = std::move(*method);
  if (auto it = config.find("headers"); it != config.end() && !it->is_null()) {
    if (!it->is_array())
      return std::unexpected(InvalidInput(fmt::format("{}: \"headers\" is not a list", kind)));
    for (const auto& h : *it) {
      // is_object() has to come first because value() throws on other types. The null default
      // makes an absent member fail the same check as one of the wrong type.
      if (!h.is_object() || !h.value("key", Json()).is_string() ||
          !h.value("value", Json()).is_string()) {
        return std::unexpected(
            InvalidInput(fmt::format("{}: a header needs a \"key\" and a \"value\"", kind)));
      }
      // operator[] on a const object requires the key to exist, which the check above has ensured.
      auto value = FieldTemplate::Parse(h["value"].get<std::string>());
      if (!value) return std::unexpected(value.error());
      call.headers.emplace_back(h["key"].get<std::string>(), std::move(*value));
    }
  }
  return call;
}

std::optional<HttpCall> CallTemplates::Fill(const TemplateContext& context,
                                            const TemplateDirectives& directives) const {
  HttpCall call;
  call.method = method;
  auto filled_url = url.Fill(context, directives, FieldTemplate::Mode::kUrl);
  if (!filled_url) return std::nullopt;
  call.url = std::move(*filled_url);
  // Headers keep their configured order, and a repeated name stays repeated. One value that cannot
  // be filled gives up the whole call.
  for (const auto& [name, value_template] : headers) {
    auto value = value_template.Fill(context, directives, FieldTemplate::Mode::kText);
    if (!value) return std::nullopt;
    call.headers.emplace_back(name, std::move(*value));
  }
  return call;
}

// The method is plain text, so only the address and the header values can read parent members.
void CallTemplates::AddParentMembersRead(std::vector<std::string>& into) const {
  url.AddParentMembersRead(into);
  for (const auto& [name, value] : headers) value.AddParentMembersRead(into);
}

}  // namespace orv::platform::graphql
