// The stored form of a definition. Map keys may hold characters the store refuses in member
// names ("." and a leading "$"), so version names and the keys of the two certificate maps are
// stored in Base64; JSON schemas are kept as Base64 text beside an empty schema.
#include "gatewaylib/apidef/api_definition.hpp"
#include "gatewaylib/apidef/package_log.hpp"
#include "lib/base64/base64.hpp"

namespace orv::gatewaylib::apidef {

namespace {

constexpr const char* kLegacyKeyLine = "Couldn't Decode, leaving as it may be legacy...";

template <class T>
void EncodeKeys(NullableMap<T>& map) {
  NullableMap<T> encoded = NullableMap<T>::Empty();
  for (auto& [key, value] : map) encoded.emplace(base64::StdEncode(key), std::move(value));
  map = std::move(encoded);
}

// Decodes each key; a key that is not Base64 was stored before keys were encoded and is kept.
// `on_decoded` sees each entry whose key decoded, with its new key. False when a key was kept.
template <class T, class F>
bool DecodeKeys(NullableMap<T>& map, F on_decoded) {
  NullableMap<T> decoded = NullableMap<T>::Empty();
  bool all_decoded = true;
  for (auto& [key, value] : map) {
    auto plain = base64::StdDecode(key);
    if (!plain) {
      PackageLog().Error(kLegacyKeyLine);
      decoded.insert_or_assign(key, std::move(value));
      all_decoded = false;
      continue;
    }
    on_decoded(*plain, value);
    decoded.insert_or_assign(std::move(*plain), std::move(value));
  }
  map = std::move(decoded);
  return all_decoded;
}

constexpr auto kNoChange = [](const std::string&, const std::string&) {};

}  // namespace

void APIDefinition::EncodeForDB() {
  EncodeKeys(VersionData.Versions);
  for (auto& [key, version] : VersionData.Versions) version.Name = key;
  EncodeKeys(UpstreamCertificates);
  EncodeKeys(PinnedPublicKeys);

  for (auto& [key, version] : VersionData.Versions) {
    for (auto& entry : version.ExtendedPaths.ValidateJSON) {
      entry.SchemaB64 = base64::StdEncode(record::ToJson(entry.Schema));
      entry.Schema = Json();
    }
  }

  if (Auth.AuthHeaderName.empty()) {
    auto token = AuthConfigs.find("authToken");
    Auth = token != AuthConfigs.end() ? token->second : AuthConfig{};
  }
}

bool APIDefinition::DecodeFromDB() {
  bool all_decoded =
      DecodeKeys(VersionData.Versions,
                 [](const std::string& name, VersionInfo& version) { version.Name = name; });
  all_decoded = DecodeKeys(UpstreamCertificates, kNoChange) && all_decoded;
  all_decoded = DecodeKeys(PinnedPublicKeys, kNoChange) && all_decoded;

  for (auto& [key, version] : VersionData.Versions) {
    for (auto& entry : version.ExtendedPaths.ValidateJSON) {
      // A schema that does not decode leaves the schema as it was.
      if (auto text = base64::StdDecode(entry.SchemaB64)) {
        auto schema = record::ParseJson(*text);
        if (schema && (schema->is_object() || schema->is_null())) entry.Schema = std::move(*schema);
      }
      entry.SchemaB64.clear();
    }
  }

  AuthConfigs.MarkSet();
  AuthConfigs.try_emplace("authToken", Auth);
  AuthConfigs.try_emplace("jwt", Auth);
  return all_decoded;
}

}  // namespace orv::gatewaylib::apidef
