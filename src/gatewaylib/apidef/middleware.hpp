/*
 * Holds plain records for plug-in configuration, each paired with an ORV_RECORD line that ties its
 * fields to JSON keys. They nest: a BundleManifest carries a whole MiddlewareSection, which in
 * turn carries lists of hooks, a single authentication hook and an id extractor. The key strings
 * are the external format, so changing one changes the JSON, while a field's C++ name can differ
 * from its key.
 */
#pragma once
// Plug-in hooks of an API and the manifest of a plug-in bundle.
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"
#include "lib/record/out_of_line.hpp"

namespace orv::gatewaylib::apidef {

using record::Json;
using record::NullableList;

// "otto" = the JavaScript machine, "goplugin" = native plug-ins, others a co-process host.
using MiddlewareDriver = std::string;
using IdExtractorSource = std::string;  // "header", "form", "body"
using IdExtractorType = std::string;    // "value", "xpath", "regex"

struct MiddlewareDefinition {
  std::string Name;
  std::string Path;
  bool RequireSession = false;
  bool RawBodyOnly = false;
};
ORV_RECORD(MiddlewareDefinition, (Name, "name"), (Path, "path"),
           (RequireSession, "require_session"), (RawBodyOnly, "raw_body_only"));

struct MiddlewareIdExtractor {
  IdExtractorSource ExtractFrom;
  IdExtractorType ExtractWith;
  // Held as raw JSON, so this record fixes no shape for it.
  Json ExtractorConfig;
};
ORV_RECORD(MiddlewareIdExtractor, (ExtractFrom, "extract_from"), (ExtractWith, "extract_with"),
           (ExtractorConfig, "extractor_config"));

struct MiddlewareSection {
  ORV_COPY_MOVE_ELSEWHERE(MiddlewareSection)

  NullableList<MiddlewareDefinition> Pre;
  NullableList<MiddlewareDefinition> Post;
  NullableList<MiddlewareDefinition> PostKeyAuth;
  // A single value where the other hooks are lists, so it is present even when nothing filled it
  // in; its Name is then empty.
  MiddlewareDefinition AuthCheck;
  NullableList<MiddlewareDefinition> Response;
  // One driver for the whole section; the individual hook records have no driver field.
  MiddlewareDriver Driver;
  MiddlewareIdExtractor IdExtractor;
};
ORV_RECORD(MiddlewareSection, (Pre, "pre"), (Post, "post"), (PostKeyAuth, "post_key_auth"),
           (AuthCheck, "auth_check"), (Response, "response"), (Driver, "driver"),
           (IdExtractor, "id_extractor"));

struct BundleManifest {
  NullableList<std::string> FileList;
  MiddlewareSection CustomMiddleware;
  std::string Checksum;
  std::string Signature;
};
ORV_RECORD(BundleManifest, (FileList, "file_list"), (CustomMiddleware, "custom_middleware"),
           (Checksum, "checksum"), (Signature, "signature"));

}  // namespace orv::gatewaylib::apidef
