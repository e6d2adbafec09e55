/*
 * Turns an API description into the printed text of an API definition. RunImport picks the
 * importer for the mode and hands it to RunMode, which takes Swagger, API Blueprint and WSDL
 * through the same steps by way of the APIImporter interface. RunMode validates the inputs, then
 * either builds a new definition or adds a version to one read from disk, and ends in PrintDef.
 * Failures travel back as the error of a Result. The file named by for_api is read but not
 * written; the changed definition exists only in the returned text.
 */
#include "gatewaylib/bundle/command/import_command.hpp"

#include <fstream>
#include <memory>

#include "gatewaylib/apidef/importer/blueprint.hpp"
#include "gatewaylib/apidef/importer/importer.hpp"
#include "gatewaylib/apidef/importer/swagger.hpp"
#include "gatewaylib/apidef/importer/wsdl.hpp"

namespace orv::gatewaylib::bundle {
namespace {

using apidef::APIDefinition;
using apidef::importer::APIImporter;

constexpr const char* kNoTargetOrOrg =
    "No upstream target or org ID defined, these are both required";
constexpr const char* kNoDefinitionPath =
    "If adding to an API, the path to the definition must be listed";
constexpr const char* kNoVersion =
    "No version defined for this import operation, please set an import ID using the "
    "--as-version flag";

// With create_api set, for_api and as_version are not looked at. Otherwise for_api is tested
// first, so it is the one reported when both are empty.
Status ValidateInput(const ImportInputs& in) {
  if (in.create_api) {
    if (in.upstream_target.empty() || in.org_id.empty()) {
      return Fail(kNoTargetOrOrg, ErrorKind::kInvalidArgument);
    }
    return Ok();
  }
  if (in.for_api.empty()) return Fail(kNoDefinitionPath, ErrorKind::kInvalidArgument);
  if (in.as_version.empty()) return Fail(kNoVersion, ErrorKind::kInvalidArgument);
  return Ok();
}

Status LoadDocument(APIImporter& importer, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("File load error: open " + path + ": no such file or directory");
  if (auto loaded = importer.LoadFrom(in); !loaded) {
    return Fail("File load error: " + loaded.error().message);
  }
  return Ok();
}

Result<APIDefinition> LoadDefinition(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail("failed to load and decode file data for API Definition: open " + path +
                ": no such file or directory");
  }
  APIDefinition definition;
  auto decoded = apidef::importer::DecodeFirstJsonValue(apidef::importer::ReadAll(in), definition);
  if (!decoded) {
    return Fail("failed to load and decode file data for API Definition: " +
                decoded.error().message);
  }
  return definition;
}

std::string PrintDef(const APIDefinition& definition) {
  std::string text = record::ToIndentedJson(definition);
  const std::string empty_id = "    \"id\": \"\",";
  // The match includes the empty value and the comma, so an id that holds a value stays. The
  // newline is not erased, which leaves a blank line that JSON parsers accept.
  if (auto at = text.find(empty_id); at != std::string::npos) text.erase(at, empty_id.size());
  return text + "\n";
}

// One mode: `create_failure` and `convert_failure` are the mode's own texts.
Result<std::string> RunMode(const ImportInputs& in, APIImporter& importer,
                            const char* create_failure, const char* convert_failure) {
  if (auto valid = ValidateInput(in); !valid) return std::unexpected(valid.error());
  if (in.create_api) {
    if (auto loaded = LoadDocument(importer, in.input); !loaded) {
      return std::unexpected(loaded.error());
    }
    auto made = importer.ToAPIDefinition(in.org_id, in.upstream_target, in.as_mock);
    // The importer's own error is replaced by the mode's fixed text here, while a failed
    // conversion below keeps the importer's message after the prefix.
    if (!made) return Fail(create_failure);
    return PrintDef(*made);
  }
  // The definition is read before the document, so when neither file can be opened the error names
  // for_api.
  auto definition = LoadDefinition(in.for_api);
  if (!definition) return std::unexpected(definition.error());
  if (auto loaded = LoadDocument(importer, in.input); !loaded) {
    return std::unexpected(loaded.error());
  }
  auto version = importer.ConvertIntoApiVersion(in.as_mock);
  if (!version) return Fail(convert_failure + version.error().message);
  (void)importer.InsertIntoAPIDefinitionAsVersion(std::move(*version), *definition, in.as_version);
  return PrintDef(*definition);
}

}  // namespace

Result<std::map<std::string, std::string>> ProcessPortNames(const std::string& port_names) {
  std::map<std::string, std::string> ports;
  if (port_names.empty()) return ports;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = port_names.find(',', start);
    // For the last pair end is npos, and substr cuts the huge count to what is left. In
    // "a:p1,b:p2" the first pass has start 0 and end 4 and takes "a:p1"; the second starts at 5
    // and finds no comma.
    std::string pair = port_names.substr(start, end - start);
    std::size_t colon = pair.find(':');
    // An empty pair has no colon either, so a trailing comma as in "a:p1," is refused.
    if (colon == std::string::npos) {
      return Fail("a port name pair needs a \":\": " + pair, ErrorKind::kInvalidArgument);
    }
    // The split is at the first colon: "a:b:c" maps "a" to "b:c".
    ports[pair.substr(0, colon)] = pair.substr(colon + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return ports;
}

Result<std::string> RunImport(const ImportInputs& in) {
  if (in.swagger_mode) {
    apidef::importer::SwaggerAST swagger;
    return RunMode(in, swagger, "Failed to create API Defintition from file",
                   "Conversion into API Def failed: ");
  }
  if (in.blueprint_mode) {
    apidef::importer::BluePrintAST blueprint;
    return RunMode(in, blueprint, "Failed to create API Definition from file",
                   "onversion into API Def failed: ");
  }
  if (in.wsdl_mode) {
    // RunMode validates again, but checking here first reports a missing org ID or version ahead
    // of a malformed port list.
    if (auto valid = ValidateInput(in); !valid) return std::unexpected(valid.error());
    auto ports = ProcessPortNames(in.port_names);
    if (!ports) return std::unexpected(ports.error());
    apidef::importer::WSDLDef wsdl;
    wsdl.SetServicePortMapping(*ports);
    return RunMode(in, wsdl, "Failed to create API Defintition from file",
                   "Conversion into API Def failed: ");
  }
  return Fail("Unknown mode", ErrorKind::kInvalidArgument);
}

}  // namespace orv::gatewaylib::bundle
