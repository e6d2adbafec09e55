/*
 * Holds the steps the importers share: reading a stream, decoding the first JSON value in it,
 * starting a new definition and filing a version in it. An importer takes the template, adds its
 * own name and listen path, then inserts the converted version.
 */
#include "gatewaylib/apidef/importer/importer.hpp"

#include <iterator>

#include "lib/record/json_first_value.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::apidef::importer {

Status APIImporter::InsertIntoAPIDefinitionAsVersion(VersionInfo version, APIDefinition& definition,
                                                     const std::string& version_name) {
  definition.VersionData.NotVersioned = false;
  definition.VersionData.Versions.MarkSet();  // a definition without versions gets them here
  // Indexing creates the entry or overwrites the one already there; versions under other names
  // stay as they are.
  definition.VersionData.Versions[version_name] = std::move(version);
  return {};
}

APIDefinition NewDefinitionTemplate(const std::string& name, const std::string& org_id,
                                    const std::string& upstream_url) {
  APIDefinition def;
  def.Name = name;
  def.APIID = uuid::NewV4();
  def.OrgID = org_id;
  def.UseKeylessAccess = true;
  def.Active = true;
  def.VersionDefinition.Location = "header";
  def.VersionDefinition.Key = "version";
  def.VersionData.NotVersioned = false;
  def.VersionData.Versions.MarkSet();
  def.Proxy.StripListenPath = true;
  def.Proxy.TargetURL = upstream_url;
  return def;
}

// Narrows the view from both ends and copies once at the end: " 1.0 " gives "1.0", a text of
// blanks gives an empty string, and tabs stay.
std::string TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace detail {

Result<record::Json> ParseFirstJsonValue(std::string_view text) {
  // Depth is checked first, so text nested too deeply is refused before the parser runs.
  if (auto depth = record::CheckJsonDepth(text); !depth) return std::unexpected(depth.error());
  try {
    return record::ReadFirstJsonValue(text);  // reads one value and leaves the rest
  } catch (const record::Json::exception&) {
    // Parser exceptions end here and become an error result, since callers test a Status and do
    // not catch.
    return Fail("invalid character in JSON text", ErrorKind::kInvalidArgument);
  }
}

}  // namespace detail

}  // namespace orv::gatewaylib::apidef::importer
