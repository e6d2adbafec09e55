/*
 * Turns a parsed API blueprint into a version of an API definition, or into a whole new definition
 * around that version. ConvertBlueprint walks groups, resources and actions and adds one
 * white-list entry per resource, with MethodEntry filling in the reply for a method. The
 * BluePrintAST methods load the tree from a stream and pass it on with the importer's own
 * messages, so LoadFrom has to come before the conversions.
 */
#include "gatewaylib/apidef/importer/blueprint.hpp"

#include <charconv>
#include <cstdint>

#include "gatewaylib/apidef/listen_path.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::apidef::importer {
namespace {

// A signed decimal number within 32 bits and nothing else.
std::optional<int> StatusCode(std::string_view name) {
  // from_chars accepts a minus sign but no plus, so a plus is stripped first. The check below then
  // refuses "+-5", which would otherwise read as -5.
  bool plus = name.starts_with('+');
  if (plus) name.remove_prefix(1);
  if (name.empty() || (plus && name.front() == '-')) return std::nullopt;
  std::int32_t code = 0;
  auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), code);
  // Text left after the number is refused as well: "200 OK" stops at the space and gives no code.
  if (err != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return code;
}

EndpointMethodMeta MethodEntry(const BlueprintPayload& response, bool as_mock,
                               const BlueprintMessages& messages) {
  EndpointMethodMeta entry;
  if (auto code = StatusCode(response.Name)) {
    entry.Code = *code;
  } else {
    // A name that is no number does not fail the import; it is logged and 200 is used.
    log::Get().Warning(messages.code_not_number);
    entry.Code = 200;
  }
  entry.Action = as_mock ? kReply : kNoAction;
  for (const auto& header : response.Headers) entry.Headers[header.Name] = header.Value;
  entry.Data = response.Body;
  return entry;
}

}  // namespace

Result<VersionInfo> ConvertBlueprint(const BlueprintTree& tree, bool as_mock,
                                     const BlueprintMessages& messages) {
  VersionInfo version;
  version.Name = tree.Name;
  version.UseExtendedPaths = true;
  if (tree.ResourceGroups.empty()) return Fail(kBlueprintNoResourceGroups);
  for (const auto& group : tree.ResourceGroups) {
    // One group without resources fails the whole conversion, and entries already built from
    // earlier groups are dropped with it.
    if (group.Resources.empty()) return Fail(messages.no_resources);
    for (const auto& resource : group.Resources) {
      EndPointMeta entry;
      entry.Path = resource.URITemplate;
      entry.MethodActions.MarkSet();
      for (const auto& action : resource.Actions) {
        // Just the first response of the first example is used. An action without one is skipped,
        // but its resource still gets an entry, possibly with no methods.
        if (action.Examples.empty() || action.Examples.front().Responses.empty()) continue;
        entry.MethodActions[action.Method] =
            MethodEntry(action.Examples.front().Responses.front(), as_mock, messages);
      }
      version.ExtendedPaths.WhiteList.push_back(std::move(entry));
    }
  }
  return version;
}

Status BluePrintAST::LoadFrom(std::istream& in) {
  return DecodeFirstJsonValue(ReadAll(in), static_cast<BlueprintTree&>(*this));
}

Result<VersionInfo> BluePrintAST::ConvertIntoApiVersion(bool as_mock) {
  return ConvertBlueprint(*this, as_mock, kImporterBlueprintMessages);
}

Result<APIDefinition> BluePrintAST::ToAPIDefinition(const std::string& org_id,
                                                    const std::string& upstream_url, bool as_mock) {
  APIDefinition def = NewDefinitionTemplate(Name, org_id, upstream_url);
  // Needs the APIID that the template has set, so it has to follow the line above.
  def.Proxy.ListenPath = DefaultListenPath(def.APIID, "", false, EmptyListenPath::kApiId);
  auto version = ConvertIntoApiVersion(as_mock);
  if (!version) return std::unexpected(version.error());
  (void)InsertIntoAPIDefinitionAsVersion(std::move(*version), def, TrimSpaces(Name));
  return def;
}

}  // namespace orv::gatewaylib::apidef::importer
