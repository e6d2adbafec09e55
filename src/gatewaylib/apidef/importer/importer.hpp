#pragma once
// Importers turn API descriptions written in other formats (Swagger 2.0, API Blueprint, WSDL
// 1.1) into the system's own definition: a whole new definition holding one version, or one
// more version for a definition that exists. Each format's document record implements
// APIImporter; an importer belongs to the one caller that loaded it and shares nothing.
#include <istream>
#include <string>
#include <string_view>

#include "gatewaylib/apidef/api_definition.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::apidef::importer {

class APIImporter {
 public:
  virtual ~APIImporter() = default;

  // The document as one version of a definition.
  virtual Result<VersionInfo> ConvertIntoApiVersion(bool as_mock) = 0;
  // Files `version` under `version_name` in the definition's versions (replacing one of that
  // name) and marks the definition versioned. Never fails.
  virtual Status InsertIntoAPIDefinitionAsVersion(VersionInfo version, APIDefinition& definition,
                                                  const std::string& version_name);
  // Reads the document from a byte stream.
  virtual Status LoadFrom(std::istream& in) = 0;
  // A new definition holding the document as its one version.
  virtual Result<APIDefinition> ToAPIDefinition(const std::string& org_id,
                                                const std::string& upstream_url, bool as_mock) = 0;
};

// The start of every imported definition: keyless and active, its version chosen by the
// request header "version", a fresh api_id (a random UUID in its 36-character form), the
// listen path stripped, `upstream_url` as target. Name and listen path are the importer's.
APIDefinition NewDefinitionTemplate(const std::string& name, const std::string& org_id,
                                    const std::string& upstream_url);

// `text` without leading and trailing blanks (U+0020 only).
std::string TrimSpaces(std::string_view text);

// Reads a whole stream; for LoadFrom.
std::string ReadAll(std::istream& in);

// The first JSON value of `text` decoded into `into`; what follows it is ignored.
template <class T>
Status DecodeFirstJsonValue(std::string_view text, T& into);

namespace detail {
Result<record::Json> ParseFirstJsonValue(std::string_view text);
}

template <class T>
Status DecodeFirstJsonValue(std::string_view text, T& into) {
  auto value = detail::ParseFirstJsonValue(text);
  if (!value) return std::unexpected(value.error());
  return record::FromJsonValue(*value, into);
}

}  // namespace orv::gatewaylib::apidef::importer
