#pragma once
// API Blueprint syntax trees (the JSON form with "_version" that blueprint parsers emit) as
// versions: every resource becomes a white-list entry, every action with a documented response
// a method entry that passes to the upstream or, as a mock, answers with that response.
#include <string>

#include "gatewaylib/apidef/importer/importer.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::gatewaylib::apidef::importer {

inline constexpr const char* kBlueprintNoResourceGroups =
    "There are no resource groups defined in this blueprint, are you sure it is correctly "
    "formatted?";

struct BlueprintNameValue {
  std::string Name;
  std::string Value;
};
ORV_RECORD(BlueprintNameValue, (Name, "name"), (Value, "value"));

struct BlueprintPayload {
  std::string Body;
  std::string Description;
  record::NullableList<BlueprintNameValue> Headers;
  std::string Name;  // a response's status code
  std::string Schema;
};
ORV_RECORD(BlueprintPayload, (Body, "body"), (Description, "description"), (Headers, "headers"),
           (Name, "name"), (Schema, "schema"));

struct BlueprintValue {
  std::string Value;
};
ORV_RECORD(BlueprintValue, (Value, "value"));

struct BlueprintParameter {
  std::string Default;
  std::string Description;
  std::string Example;
  std::string Name;
  bool Required = false;
  std::string Type;
  record::NullableList<BlueprintValue> Values;
};
ORV_RECORD(BlueprintParameter, (Default, "default"), (Description, "description"),
           (Example, "example"), (Name, "name"), (Required, "required"), (Type, "type"),
           (Values, "values"));

struct BlueprintExample {
  std::string Description;
  std::string Name;
  record::NullableList<BlueprintPayload> Requests;
  record::NullableList<BlueprintPayload> Responses;
};
ORV_RECORD(BlueprintExample, (Description, "description"), (Name, "name"), (Requests, "requests"),
           (Responses, "responses"));

struct BlueprintAction {
  std::string Description;
  record::NullableList<BlueprintExample> Examples;
  std::string Method;
  std::string Name;
  record::NullableList<BlueprintParameter> Parameters;
};
ORV_RECORD(BlueprintAction, (Description, "description"), (Examples, "examples"),
           (Method, "method"), (Name, "name"), (Parameters, "parameters"));

struct BlueprintResource {
  record::NullableList<BlueprintAction> Actions;
  std::string Description;
  BlueprintPayload Model;
  std::string Name;
  record::NullableList<BlueprintParameter> Parameters;
  std::string URITemplate;
};
ORV_RECORD(BlueprintResource, (Actions, "actions"), (Description, "description"), (Model, "model"),
           (Name, "name"), (Parameters, "parameters"), (URITemplate, "uriTemplate"));

struct BlueprintResourceGroup {
  std::string Description;
  std::string Name;
  record::NullableList<BlueprintResource> Resources;
};
ORV_RECORD(BlueprintResourceGroup, (Description, "description"), (Name, "name"),
           (Resources, "resources"));

// The tree itself, without the importer interface (shared with the server's own reader).
struct BlueprintTree {
  std::string Version;
  std::string Description;
  record::NullableList<BlueprintNameValue> Metadata;
  std::string Name;
  record::NullableList<BlueprintResourceGroup> ResourceGroups;
};
ORV_RECORD(BlueprintTree, (Version, "_version"), (Description, "description"),
           (Metadata, "metadata"), (Name, "name"), (ResourceGroups, "resourceGroups"));

// The texts of the two places that convert blueprints (they differ on purpose).
struct BlueprintMessages {
  const char* no_resources;     // a resource group without resources
  const char* code_not_number;  // warning: a response name that is not a status code
};
inline constexpr BlueprintMessages kImporterBlueprintMessages = {
    "no resources defined in the resource group",
    "Could not generate response code from Name field, using 200"};

// The tree as one version named after the blueprint.
Result<VersionInfo> ConvertBlueprint(const BlueprintTree& tree, bool as_mock,
                                     const BlueprintMessages& messages);

// Decoded as its BlueprintTree.
struct BluePrintAST : APIImporter, BlueprintTree {
  Result<VersionInfo> ConvertIntoApiVersion(bool as_mock) override;
  Status LoadFrom(std::istream& in) override;
  Result<APIDefinition> ToAPIDefinition(const std::string& org_id, const std::string& upstream_url,
                                        bool as_mock) override;
};

}  // namespace orv::gatewaylib::apidef::importer
