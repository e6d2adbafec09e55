/*
 * Describes the parts of a Swagger document that the importer decodes, as plain records nested
 * under SwaggerAST. ORV_RECORD ties each member to its JSON key, and decoding fills the whole tree
 * in one go before a conversion reads it.
 */
#pragma once
// Swagger 2.0 documents as versions: every documented path and method becomes a tracked
// endpoint. Swagger imports never produce mock replies.
#include <string>

#include "gatewaylib/apidef/importer/importer.hpp"
#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::gatewaylib::apidef::importer {

// Returned by ConvertIntoApiVersion when asked for mocks; ToAPIDefinition logs a warning and goes
// on instead.
inline constexpr const char* kSwaggerMocksNotSupported = "Swagger mocks not supported";
// Covers an absent "paths" as well as an empty one.
inline constexpr const char* kSwaggerNoPaths = "no paths defined in swagger file";

struct SwaggerContact {
  std::string Email;
  std::string Name;
  std::string URL;
};
ORV_RECORD(SwaggerContact, (Email, "email"), (Name, "name"), (URL, "url"));

struct SwaggerLicense {
  std::string Name;
  std::string URL;
};
ORV_RECORD(SwaggerLicense, (Name, "name"), (URL, "url"));

// Title becomes the name of a new definition. Version becomes the version's name as written and,
// with outer blanks trimmed, its key in the versions map.
struct SwaggerInfo {
  SwaggerContact Contact;
  std::string Description;
  SwaggerLicense License;
  std::string TermsOfService;
  std::string Title;
  std::string Version;
};
ORV_RECORD(SwaggerInfo, (Contact, "contact"), (Description, "description"), (License, "license"),
           (TermsOfService, "termsOfService"), (Title, "title"), (Version, "version"));

struct ResponseSchemaAST {
  // Kept as raw JSON values, so any shape of item description decodes.
  record::NullableMap<record::Json> Items;
  std::string Type;
};
ORV_RECORD(ResponseSchemaAST, (Items, "items"), (Type, "type"));

struct ResponseCodeObjectAST {
  std::string Description;
  ResponseSchemaAST Schema;
};
ORV_RECORD(ResponseCodeObjectAST, (Description, "description"), (Schema, "schema"));

// One non-empty member of the three is enough for the method to be tracked as an endpoint.
struct PathMethodObject {
  std::string Description;
  std::string OperationID;
  // Keyed by text, not by number, because "default" is a valid key beside the status codes.
  record::NullableMap<ResponseCodeObjectAST> Responses;
};
ORV_RECORD(PathMethodObject, (Description, "description"), (OperationID, "operationId"),
           (Responses, "responses"));

// Methods are held by value, so one that is absent from the document looks the same as an empty
// object, and neither is tracked. A further method needs a member here, a key in the record below
// and a row in the table in ConvertIntoApiVersion.
struct PathItemObject {
  PathMethodObject Get;
  PathMethodObject Put;
  PathMethodObject Post;
  PathMethodObject Patch;
  PathMethodObject Options;
  PathMethodObject Delete;
  PathMethodObject Head;
};
ORV_RECORD(PathItemObject, (Get, "get"), (Put, "put"), (Post, "post"), (Patch, "patch"),
           (Options, "options"), (Delete, "delete"), (Head, "head"));

struct DefinitionObjectFormatAST {
  std::string Format;
  std::string Type;
};
ORV_RECORD(DefinitionObjectFormatAST, (Format, "format"), (Type, "type"));

struct DefinitionObjectAST {
  std::string Type;
  record::NullableList<std::string> Required;
  record::NullableMap<DefinitionObjectFormatAST> Properties;
};
ORV_RECORD(DefinitionObjectAST, (Type, "type"), (Required, "required"), (Properties, "properties"));

// The conversions use Info and Paths alone. Host, BasePath and Schemes are decoded but do not
// shape the definition, whose target is the upstream_url passed by the caller.
struct SwaggerAST : APIImporter {
  std::string BasePath;
  record::NullableList<std::string> Consumes;
  record::NullableMap<DefinitionObjectAST> Definitions;
  std::string Host;
  SwaggerInfo Info;
  record::NullableMap<PathItemObject> Paths;
  record::NullableList<std::string> Produces;
  record::NullableList<std::string> Schemes;
  std::string Swagger;

  Result<VersionInfo> ConvertIntoApiVersion(bool as_mock) override;
  Status LoadFrom(std::istream& in) override;
  Result<APIDefinition> ToAPIDefinition(const std::string& org_id, const std::string& upstream_url,
                                        bool as_mock) override;
};
ORV_RECORD(SwaggerAST, (BasePath, "basePath"), (Consumes, "consumes"), (Definitions, "definitions"),
           (Host, "host"), (Info, "info"), (Paths, "paths"), (Produces, "produces"),
           (Schemes, "schemes"), (Swagger, "swagger"));

}  // namespace orv::gatewaylib::apidef::importer
