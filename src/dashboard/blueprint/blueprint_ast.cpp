#include "dashboard/blueprint/blueprint_ast.hpp"

#include "lib/log/logger.hpp"

namespace orv::dashboard::blueprint {
namespace {

constexpr gatewaylib::apidef::importer::BlueprintMessages kMessages = {
    "No resourcs defined in the resource group.",
    "Could not genrate response code form Name field, using 200"};

}  // namespace

Status BluePrintAST::ReadString(std::string_view text) {
  auto read = record::FromJson(text, static_cast<BlueprintTree&>(*this));
  if (!read) {
    orv::log::Get().Error("Marshalling failed: " + read.error().message);
    return Fail(kCouldNotUnmarshal);
  }
  return {};
}

Result<VersionInfo> BluePrintAST::ConvertIntoApiVersion(bool as_mock) const {
  return gatewaylib::apidef::importer::ConvertBlueprint(*this, as_mock, kMessages);
}

Status BluePrintAST::InsertIntoAPIDefinitionAsVersion(VersionInfo version,
                                                      APIDefinition& definition,
                                                      const std::string& version_name) const {
  definition.VersionData.NotVersioned = false;
  definition.VersionData.Versions[version_name] = std::move(version);
  return {};
}

}  // namespace orv::dashboard::blueprint
