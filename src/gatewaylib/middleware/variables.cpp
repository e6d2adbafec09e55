/*
 * Replaces "$prefix.name" variables in a text with values from configuration, environment, secret
 * stores, request context or session meta data. ReplaceOrvVariables walks the text from one "$" to
 * the next, VariableLength decides how far a variable reaches, and Lookup fetches its value from
 * the source its prefix selects. Context and meta values are JSON and pass through ValToStr, while
 * secrets are used as the strings they are. RequestVariables gathers the sources as plain
 * pointers, so they must be used while the exchange and what it refers to are alive.
 */
#include "gatewaylib/middleware/variables.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "gatewaylib/storage/kv/secret_reference.hpp"
#include "gatewaylib/user/session_state.hpp"
#include "lib/log/logger.hpp"
#include "lib/percent/percent.hpp"

namespace orv::gatewaylib::middleware {
namespace {

enum class Family { kSecretConf, kSecretEnv, kSecretVault, kSecretConsul, kContext, kMeta };

struct Prefix {
  std::string_view text;
  Family family;
};

// Each text ends in its dot and none begins another, so the order of the entries does not affect
// PrefixOf.
constexpr std::array<Prefix, 6> kPrefixes = {{
    {"$secret_conf.", Family::kSecretConf},
    {"$secret_env.", Family::kSecretEnv},
    {"$secret_vault.", Family::kSecretVault},
    {"$secret_consul.", Family::kSecretConsul},
    {"$orv_context.", Family::kContext},
    {"$orv_meta.", Family::kMeta},
}};

// Decides where a name ends, which depends on the family: "/" belongs to Vault and Consul names
// but ends a context name, and "_" does the reverse. A dot is part of every name, so
// "$orv_meta.team." asks for "team.". The cast is needed because isalnum is undefined for negative
// char values.
bool NameChar(Family family, char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') return true;
  switch (family) {
    case Family::kSecretConf: return c == '_' || c == '[';
    case Family::kSecretVault:
    case Family::kSecretConsul: return c == '/';
    default: return c == '_';
  }
}

const Prefix* PrefixOf(std::string_view text) {
  for (const Prefix& p : kPrefixes) {
    if (text.starts_with(p.text)) return &p;
  }
  return nullptr;
}

// An empty object passes too, so ValToStr tests for that separately.
bool IsFormValues(const Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [name, values] : value.items()) {
    if (!values.is_array()) return false;
    for (const auto& v : values) {
      if (!v.is_string()) return false;
    }
  }
  return true;
}

bool AllTexts(const Json& list) {
  for (const auto& v : list) {
    if (!v.is_string()) return false;
  }
  return true;
}

std::string FloatText(double value) {
  std::array<char, 64> buffer;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                 static_cast<float>(value), std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buffer.data(), end);
}

void LogBlank(std::string_view name, std::string_view occurrence) {
  log::Get()
      .WithField("key", std::string(name))
      .WithField("value", std::string(occurrence))
      .Debug("Replaced with an empty string");
}

// The value of a variable; nullopt when it has none.
std::optional<std::string> Lookup(Family family, const std::string& name,
                                  const VariableSources& sources, bool escape) {
  // Only the context and meta cases set this and go on to the conversion and escaping at the end.
  // The secret cases return directly, so `escape` does not touch them.
  const Json* found = nullptr;
  switch (family) {
    case Family::kSecretConf: {
      if (!sources.conf) return std::nullopt;
      auto entry = sources.conf->Secrets.find(name);
      // An empty secret counts as no value, so the caller logs the blank.
      if (entry == sources.conf->Secrets.end() || entry->second.empty()) return std::nullopt;
      return entry->second;
    }
    case Family::kSecretEnv: {
      // The name "db_pass" reads ORV_SECRET_DB_PASS; characters without an upper case, such as "-"
      // and ".", stay as they are.
      std::string variable = "ORV_SECRET_" + name;
      for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const char* value = std::getenv(variable.c_str());
      if (!value || !*value) return std::nullopt;
      return std::string(value);
    }
    case Family::kSecretVault: {
      if (!storage::kv::SetUpVault()) return std::nullopt;
      auto value = storage::kv::VaultStore()->Get(name);
      if (!value) return std::nullopt;
      return std::move(*value);
    }
    case Family::kSecretConsul: {
      if (!storage::kv::SetUpConsul()) return std::nullopt;
      // A key Consul cannot give is replaced by nothing, without the blanking log line.
      auto value = storage::kv::ConsulStore()->Get(name);
      return value ? std::move(*value) : std::string();
    }
    case Family::kContext:
      if (sources.context) {
        auto entry = sources.context->find(name);
        if (entry != sources.context->end()) found = &entry->second;
      }
      break;
    case Family::kMeta:
      // The key must be known to exist before the lookup below, since indexing a const object
      // cannot add a missing one.
      if (sources.meta && sources.meta->is_object() && sources.meta->contains(name)) {
        found = &(*sources.meta)[name];
      }
      break;
  }
  if (!found) return std::nullopt;
  std::string text = ValToStr(*found);
  return escape ? percent::QueryEscape(text) : text;
}

}  // namespace

// Looks for the prefixes alone, so "$secret_vault." with no name after it also gives true.
bool ReadsSecretStores(std::string_view text) {
  return text.find("$secret_vault.") != std::string_view::npos ||
         text.find("$secret_consul.") != std::string_view::npos;
}

// For "$orv_meta.id/x" the prefix takes 10 characters and the name 2, giving 12; "/" ends the
// name. A bare "$orv_meta." gives 0 and so stays in the text as written.
std::size_t VariableLength(std::string_view text) {
  const Prefix* prefix = PrefixOf(text);
  if (!prefix) return 0;
  std::size_t end = prefix->text.size();
  while (end < text.size() && NameChar(prefix->family, text[end])) ++end;
  return end == prefix->text.size() ? 0 : end;
}

VariableSources RequestVariables(const Exchange& x) {
  VariableSources sources;
  if (x.api.spec) sources.conf = x.api.spec->GlobalConfig.get();
  sources.context = &x.context.Data();
  if (x.context.Session()) sources.meta = &x.context.Session()->MetaData;
  return sources;
}

std::string ReplaceOrvVariables(std::string_view text, const VariableSources& sources,
                                bool escape) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t dollar = text.find('$', at);
    if (dollar == std::string_view::npos) break;
    out.append(text.substr(at, dollar - at));
    const std::size_t length = VariableLength(text.substr(dollar));
    // Only the "$" is copied and the scan resumes right after it, so a variable may follow at
    // once: with a meta "id" of 7, "$$orv_meta.id" becomes "$7".
    if (length == 0) {
      out += '$';
      at = dollar + 1;
      continue;
    }
    // Not null here, because a length above 0 means that a prefix matched.
    const Prefix* prefix = PrefixOf(text.substr(dollar));
    std::size_t name_at = dollar + prefix->text.size();
    std::size_t name_end = dollar + length;
    std::string name(text.substr(name_at, name_end - name_at));
    auto value = Lookup(prefix->family, name, sources, escape);
    if (value) {
      out += *value;
    } else {
      LogBlank(name, text.substr(dollar, name_end - dollar));
    }
    at = name_end;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string ValToStr(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return FloatText(value.get<double>());
  if (value.is_array()) {
    std::string joined;
    // An empty list also counts as all texts and gives "".
    if (AllTexts(value)) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) joined += ',';
        joined += value[i].get<std::string>();
      }
      // Only one comma goes: ["", "a"] gives "a", but ["", "", "a"] gives ",a".
      if (joined.starts_with(',')) joined.erase(0, 1);
      return joined;
    }
    for (const auto& element : value) {
      std::string text = ValToStr(element);
      // Skipping empty texts before the comma is added keeps gaps out: [1, "", "a"] gives "1,a".
      if (text.empty()) continue;
      if (!joined.empty()) joined += ',';
      joined += percent::QueryEscape(text);
    }
    return joined;
  }
  // {"a": ["1", "2"], "b": []} becomes "a:1,2;b:". An empty object, a boolean or null falls
  // through to the error log.
  if (IsFormValues(value) && !value.empty()) {
    std::string joined;
    for (const auto& [name, values] : value.items()) {
      if (!joined.empty()) joined += ';';
      joined += name + ":";
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) joined += ',';
        joined += values[i].get<std::string>();
      }
    }
    return joined;
  }
  log::Get().Error("Context variable type is not supported: " + std::string(value.type_name()));
  return "";
}

}  // namespace orv::gatewaylib::middleware
