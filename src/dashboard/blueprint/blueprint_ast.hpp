#pragma once
// The server's own reader of API Blueprint syntax trees, used by the blueprint import: the
// same tree and mapping as the importer package, with the server's own messages.
#include <string>
#include <string_view>

#include "gatewaylib/apidef/importer/blueprint.hpp"

namespace orv::dashboard::blueprint {

using gatewaylib::apidef::APIDefinition;
using gatewaylib::apidef::VersionInfo;

inline constexpr const char* kCouldNotUnmarshal =
    "Could not unmarshal string for Bluprint AST object";

struct BluePrintAST : gatewaylib::apidef::importer::BlueprintTree {
  // Fills the tree from its JSON text.
  Status ReadString(std::string_view text);
  // The tree as one version named after the blueprint; as a mock every method answers with
  // its documented response.
  Result<VersionInfo> ConvertIntoApiVersion(bool as_mock) const;
  // Files `version` under `version_name` and marks the definition versioned. Never fails.
  Status InsertIntoAPIDefinitionAsVersion(VersionInfo version, APIDefinition& definition,
                                          const std::string& version_name) const;
};

}  // namespace orv::dashboard::blueprint
