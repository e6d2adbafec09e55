/*
 * Turns a decoded Swagger document into a version whose tracked endpoints are its documented
 * methods, and wraps that version in a new definition. LoadFrom must fill the record first, as
 * both conversions read Info and Paths from it. ToAPIDefinition builds on ConvertIntoApiVersion
 * but treats a mock request more mildly.
 */
#include "gatewaylib/apidef/importer/swagger.hpp"

#include <utility>

#include "gatewaylib/apidef/listen_path.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::apidef::importer {
namespace {

// A method counts as documented when it says anything about itself.
bool IsDocumented(const PathMethodObject& method) {
  return !method.Responses.empty() || !method.Description.empty() || !method.OperationID.empty();
}

}  // namespace

Status SwaggerAST::LoadFrom(std::istream& in) { return DecodeFirstJsonValue(ReadAll(in), *this); }

Result<VersionInfo> SwaggerAST::ConvertIntoApiVersion(bool as_mock) {
  if (as_mock) return Fail(kSwaggerMocksNotSupported);
  VersionInfo version;
  version.Name = Info.Version;
  version.UseExtendedPaths = true;
  // Marked as set so that a document with paths but no documented method yields an empty list, not
  // a null one.
  version.ExtendedPaths.TrackEndpoints.MarkSet();
  if (Paths.empty()) return Fail(kSwaggerNoPaths);
  for (const auto& [path, item] : Paths) {
    // Pairs each method name with its object by pointer, so nothing is copied; this order is also
    // the order of a path's endpoints in the list.
    const std::pair<const char*, const PathMethodObject*> methods[] = {
        {"GET", &item.Get},      {"PUT", &item.Put},     {"POST", &item.Post},
        {"HEAD", &item.Head},    {"PATCH", &item.Patch}, {"OPTIONS", &item.Options},
        {"DELETE", &item.Delete}};
    for (const auto& [method, object] : methods) {
      if (IsDocumented(*object)) {
        version.ExtendedPaths.TrackEndpoints.push_back(TrackEndpointMeta{path, method});
      }
    }
  }
  return version;
}

Result<APIDefinition> SwaggerAST::ToAPIDefinition(const std::string& org_id,
                                                  const std::string& upstream_url, bool as_mock) {
  APIDefinition def = NewDefinitionTemplate(Info.Title, org_id, upstream_url);
  // The listen path is built from the api_id, so the template must have generated the id first.
  def.Proxy.ListenPath = DefaultListenPath(def.APIID, "", false, EmptyListenPath::kApiId);
  if (as_mock) log::Get().Warning("Mocks not supported for Swagger definitions, ignoring option");
  // Passes false whatever the caller asked, because a true here would fail the import instead of
  // just warning.
  auto version = ConvertIntoApiVersion(false);
  if (!version) return std::unexpected(version.error());
  (void)InsertIntoAPIDefinitionAsVersion(std::move(*version), def, TrimSpaces(Info.Version));
  return def;
}

}  // namespace orv::gatewaylib::apidef::importer
