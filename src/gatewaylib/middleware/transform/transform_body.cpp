/*
 * Replaces a request's body with the output of a template run over that body. The constructor
 * prepares the templates whose text names request variables, once per rule; ProcessRequest finds
 * the rule, and TransformBody reads the body, builds the data with TemplateInput and
 * AddRequestData, renders and swaps the body. Variables are passed to the template as data, not
 * pasted into its source, so a value holding "{{" is not run as template code. A failed transform
 * is logged and the request goes on.
 */
#include "gatewaylib/middleware/transform/transform_body.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gatewaylib/apidef/template.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"
#include "gatewaylib/middleware/variables.hpp"
#include "gatewaylib/middleware/whole_body.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json.hpp"
#include "platform/xml/charset.hpp"
#include "platform/xml/xml_map.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

// The data member that holds the variables' values. VariablesAsActions writes it into the template
// and TransformBody fills it, so both must use this name.
constexpr std::string_view kVariablesMember = "_orv_variables";

// Nullopt for a file that does not open or any other mode; the constructor then skips the rule.
std::optional<std::string> TemplateSource(const apidef::TemplateData& data) {
  if (data.Mode == apidef::kUseBlob) return base64::StdDecode(data.TemplateSource);
  if (data.Mode == apidef::kUseFile) {
    std::ifstream file(data.TemplateSource, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  return std::nullopt;
}

}  // namespace

// Copies the template, turning each variable outside "{{ }}" into an action that looks up its
// value by position, and lists the variables in that order. "id=$orv_context.who" becomes
// "id={{index $._orv_variables 0}}". A variable used twice gets two entries. The "$." reaches the
// root data even inside a range or with block, where the dot means something else.
std::string VariablesAsActions(std::string_view source, std::vector<std::string>& variables) {
  std::string out;
  std::size_t at = 0;
  while (at < source.size()) {
    std::size_t action = source.find("{{", at);
    std::string_view text = source.substr(at, action == std::string_view::npos ? source.npos
                                                                               : action - at);
    // The literal text up to the next action: each variable becomes an action.
    std::size_t from = 0;
    for (std::size_t dollar = text.find('$'); dollar != std::string_view::npos;
         dollar = text.find('$', dollar + 1)) {
      std::string_view rest = text.substr(dollar);
      const std::size_t end = VariableLength(rest);
      // A "$" that starts no variable stays in the text and is copied with the next piece.
      if (end == 0) continue;
      out.append(text.substr(from, dollar - from));
      out += "{{index $.";
      out += kVariablesMember;
      out += ' ';
      out += std::to_string(variables.size());
      out += "}}";
      variables.emplace_back(rest.substr(0, end));
      from = dollar + end;
      // The loop searches from dollar + 1, so this lands just past the variable: found at 3 with
      // length 16, it goes to 18 and the search resumes at 19.
      dollar += end - 1;
    }
    out.append(text.substr(from));
    if (action == std::string_view::npos) break;
    std::size_t close = source.find("}}", action + 2);
    // An action that is never closed is copied to the end of the source, leaving the error for the
    // template parser to report.
    std::size_t end = close == std::string_view::npos ? source.size() : close + 2;
    out.append(source.substr(action, end - action));
    at = end;
  }
  return out;
}

// Yields the object the template sees as its dot. A JSON array is wrapped under "array", and any
// other JSON value that is not an object gives an empty object. An empty body is valid input for
// both types.
Result<Json> TemplateInput(std::string_view body, const std::string& input_type) {
  if (input_type == "xml") {
    std::string document = platform::xml::XmlToUtf8(body.empty() ? "<_/>" : body);
    auto mapped = platform::xml::XmlToMap(document);
    if (!mapped.status) return Fail("error unmarshalling XML: " + mapped.status.error().message);
    return std::move(mapped.map);
  }
  if (input_type == "json") {
    auto parsed = record::ParseJson(body.empty() ? std::string_view("{}") : body);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_object()) return std::move(*parsed);
    if (parsed->is_array()) return Json{{"array", std::move(*parsed)}};
    return Json::object();
  }
  return Fail("unsupported request input type: " + input_type);
}

// Adds to data that already holds the body, so these members replace any of the same name that the
// client sent.
void AddRequestData(const Exchange& x, bool with_session, Json& data, const log::Entry& log) {
  if (with_session) {
    if (x.context.Session()) {
      data["_orv_meta"] = x.context.Session()->MetaData;
    } else {
      // Not fatal: the template still runs, only without _orv_meta.
      log.Error("Session context was enabled but not found.");
    }
  }
  if (x.api.spec->def().EnableContextVars) {
    Json context = Json::object();
    for (const auto& [name, value] : x.context.Data()) context[name] = value;
    data["_orv_context"] = std::move(context);
  }
}

TransformMiddleware::TransformMiddleware(const apispec::APISpec& spec) {
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const apispec::URLSpec& rule : rules) {
      if (rule.Status != apispec::URLStatus::kTransformed || !rule.TransformAction.Template) continue;
      auto source = TemplateSource(rule.TransformAction.Meta.TemplateData);
      if (!source) continue;
      WithVariables made;
      std::string rewritten = VariablesAsActions(*source, made.variables);
      // A rule without variables gets no entry, and TransformBody uses the template it already
      // carries. The same happens when the source cannot be read or the rewritten text does not
      // parse.
      if (made.variables.empty()) continue;
      auto set = std::make_shared<platform::gotemplate::TemplateSet>(apidef::Template().Fresh());
      made.name = rule.TransformAction.TemplateName;
      if (auto parsed = set->Parse(made.name, rewritten); !parsed) {
        log::Get().WithError(parsed.error().message).Error("Template load failure!");
        continue;
      }
      made.set = std::move(set);
      // The key is the rule's address, so the spec's rules must stay in place for as long as this
      // object is used.
      with_variables_.emplace(&rule, std::move(made));
    }
  }
}

Status TransformMiddleware::TransformBody(Exchange& x, const apispec::URLSpec& rule) const {
  const apidef::TemplateData& settings = rule.TransformAction.Meta.TemplateData;
  auto body = ReadWholeBody(x.request, BodyReadLimit(x));
  if (!body) return std::unexpected(body.error());
  auto data = TemplateInput(*body, settings.Input);
  if (!data) return std::unexpected(data.error());
  AddRequestData(x, settings.EnableSession, *data, log::Get().Base());
  const platform::gotemplate::TemplateSet* set = rule.TransformAction.Template.get();
  std::string_view name = rule.TransformAction.TemplateName;
  if (auto own = with_variables_.find(&rule); own != with_variables_.end()) {
    VariableSources sources = RequestVariables(x);
    // Filled in the order of the variables list, because the template asks for each value by its
    // index there.
    Json values = Json::array();
    for (const auto& variable : own->second.variables) {
      values.push_back(ReplaceOrvVariables(variable, sources, true));
    }
    (*data)[std::string(kVariablesMember)] = std::move(values);
    set = own->second.set.get();
    name = own->second.name;
  }
  auto rendered = set->Execute(name, *data);
  if (!rendered) return Fail("failed to apply template to request: " + rendered.error().message);
  // Reached only after the whole template has rendered, so partial output never becomes the body.
  ReplaceBody(x.request, std::move(*rendered));
  return Ok();
}

Outcome TransformMiddleware::ProcessRequest(Exchange& x, const Json&) {
  const apispec::URLSpec* rule = MatchingRule(x, apispec::URLStatus::kTransformed);
  if (!rule || !rule->TransformAction.Template) return Outcome::Next();
  // Asked only once a rule is known to apply, so requests that are not transformed do not wait for
  // their body.
  if (BodyReadWouldBlock(x)) return Outcome::WouldBlock();
  if (auto done = TransformBody(x, *rule); !done) {
    log::Get().WithError(done.error().message).Error("Body transform failure");
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
