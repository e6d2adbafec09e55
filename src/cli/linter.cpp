/*
 * Checks the configuration file against a JSON schema and writes it back in the record's own form.
 * Lint reads the schema and prints the outcome, while RunLinter decodes the file, validates it,
 * rewrites it and returns the findings as text lines. The two format checkers have to be
 * registered before validation, and ResultWarns later replaces the descriptions of their failures
 * with clearer ones. Findings are a normal result; errors are kept for input that cannot be read,
 * decoded or written.
 */
#include "cli/linter.hpp"

#include <sys/stat.h>

#include "config/config.hpp"
#include "config/load.hpp"
#include "jsonschema/decode.hpp"
#include "jsonschema/loader.hpp"
#include "jsonschema/schema.hpp"
#include "lib/netaddr/host_port.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/files/files.hpp"

namespace orv::cli {
namespace {

constexpr std::string_view kPathDescription = "Path does not exist or is not accessible";
constexpr std::string_view kHostNoPortDescription = "Address should be a host without port";

class PathChecker final : public jsonschema::FormatChecker {
 public:
  bool IsFormat(std::string_view text) const override {
    // An unset path is accepted; anything else must be reachable by stat, whether it is a file or
    // a directory.
    if (text.empty()) return true;
    struct stat st;
    return ::stat(std::string(text).c_str(), &st) == 0;
  }
};

class HostNoPortChecker final : public jsonschema::FormatChecker {
 public:
  // A text that splits into host and port passes only if the port is empty, so "localhost:80" is
  // refused. One that doesn't split passes only when the missing port is the reason, as with
  // "localhost"; other address errors fail.
  bool IsFormat(std::string_view text) const override {
    if (text.empty()) return true;
    auto split = netaddr::SplitHostPort(text);
    if (split) return split->port.empty();
    return netaddr::IsMissingPort(split.error());
  }
};

using OrderedJson = nlohmann::ordered_json;

// Keeps, of the record's JSON form, only the members that the file's object holds (names
// matched as the record decoder matches them), recursively through nested records.
OrderedJson KeepFileMembers(const OrderedJson& canonical, const jsonschema::Value& file) {
  // Nested objects are filtered member by member, but arrays and plain values are taken whole from
  // the record's form.
  if (!canonical.is_object() || !file.IsObject()) return canonical;
  OrderedJson kept = OrderedJson::object();
  for (auto it = canonical.begin(); it != canonical.end(); ++it) {
    const jsonschema::Value* held = file.Find(it.key());
    // An exact name is preferred; otherwise case is ignored, and the last such member in the file
    // counts. The result uses the record's spelling, so "PORT" in the file is written as "port" if
    // the record calls it that. Since the loop runs over the record's members, names it doesn't
    // have are left out.
    if (!held) {
      for (const auto& [name, value] : file.Members()) {
        if (record::ToLowerAscii(name) == record::ToLowerAscii(it.key())) held = &value;
      }
    }
    if (held) kept[it.key()] = KeepFileMembers(it.value(), *held);
  }
  return kept;
}

}  // namespace

void AddFormats(jsonschema::FormatCheckerChain& registry) {
  registry.Add("path", std::make_shared<PathChecker>());
  registry.Add("host-no-port", std::make_shared<HostNoPortChecker>());
}

std::vector<std::string> ResultWarns(const jsonschema::ValidationResult& result) {
  std::vector<std::string> lines;
  // Taken by value because the description is changed below, while the result passed in is const.
  for (jsonschema::ResultError e : result.Errors()) {
    if (e.Kind() == jsonschema::ErrorKind::DoesNotMatchFormat) {
      auto it = e.Details().find("format");
      // Stays null when the detail is absent or isn't a string; the error then keeps its original
      // description.
      const auto* format =
          it == e.Details().end() ? nullptr : std::get_if<std::string>(&it->second);
      if (format && *format == "path") e.SetDescription(std::string(kPathDescription));
      if (format && *format == "host-no-port")
        e.SetDescription(std::string(kHostNoPortDescription));
    }
    lines.push_back(e.String());
  }
  return lines;
}

// The file is replaced even when validation finds issues, but not when reading, decoding or
// loading the schema fails, because those return before the write.
Result<std::vector<std::string>> RunLinter(std::string_view schema_text, const std::string& path) {
  AddFormats(jsonschema::FormatCheckers());

  auto text = platform::files::ReadWholeFile(path);
  if (!text) return std::unexpected(text.error());
  auto document = jsonschema::DecodeJson(*text);
  if (!document) return std::unexpected(document.error());
  if (!document->IsObject()) {
    return Fail("json: cannot unmarshal " + std::string(jsonschema::KindName(document->kind())) +
                " into Go value of type map[string]interface {}");
  }

  auto schema = jsonschema::Schema::New(*jsonschema::NewStringLoader(std::string(schema_text)));
  if (!schema) return std::unexpected(schema.error());
  // The decoded document is moved from here, so later steps must use file_document.
  auto file_document = std::make_shared<const jsonschema::Value>(std::move(*document));
  jsonschema::ValidationResult result = (*schema)->ValidateDocument(file_document);

  // The record as the file alone gives it, so that nothing from the environment is written.
  // A member of the wrong type keeps the record's value, as loading does (the check above
  // reports it).
  config::Config from_file;
  (void)record::FromJson(*text, from_file);
  // The record's JSON is parsed again into an ordered form, which keeps its member order through
  // the filtering and into the indented text.
  std::string rewritten = record::ToIndentedJson(KeepFileMembers(
      record::ParseJsonOrThrow<OrderedJson>(record::ToJson(from_file)), *file_document));
  // An existing file gets the mode too: the configuration holds secrets.
  if (auto st = platform::files::WriteWholeFile(
          path, rewritten, {.mode = 0600, .existing = platform::files::ExistingMode::kReplace});
      !st) {
    return std::unexpected(st.error());
  }

  return ResultWarns(result);
}

// Returns Ok even when issues were printed, so the process ends with status 0; status 1 means the
// check itself could not be completed.
Status Lint() {
  const std::string conf(config::kDefaultConfigFile);
  auto schema_text = platform::files::ReadWholeFile(std::string(kLinterSchemaFile));
  if (!schema_text) return std::unexpected(schema_text.error());
  auto warnings = RunLinter(*schema_text, conf);
  if (!warnings) return std::unexpected(warnings.error());
  if (warnings->empty()) {
    std::printf("found no issues in %s\n", conf.c_str());
  } else {
    std::printf("issues found in %s:\n", conf.c_str());
    for (const auto& line : *warnings) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return Ok();
}

}  // namespace orv::cli
