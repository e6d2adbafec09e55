/*
 * Keeps parsed templates in a map by name and runs them by name. Files and globs are read into
 * text and go through Parse, which stores the main tree and its defines under their own names.
 * Execute turns the trusted pointers into node addresses and hands the tree executor a lookup into
 * the same map, so templates can include each other whatever order they were parsed in. Parsing
 * changes the map, so it must not overlap an execution.
 */
#include "platform/gotemplate/template_set.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lib/quote/quote.hpp"
#include "platform/gotemplate/exec.hpp"
#include "platform/gotemplate/parse.hpp"

namespace orv::platform::gotemplate {

TemplateSet::TemplateSet(Mode mode, FuncMap functions)
    : mode_(mode), functions_(std::make_shared<const FuncMap>(std::move(functions))) {}

// The whole text is parsed before the map is touched, so a parse error leaves the set as it was.
Status TemplateSet::Parse(std::string_view name, std::string_view text) {
  auto parsed = ParseTemplate(name, text, functions_);
  if (!parsed) return std::unexpected(parsed.error());
  for (auto& tree : parsed->trees) {
    auto it = templates_.find(tree->name);
    // Both sides are tested: an empty tree is skipped if a non-empty one holds its name, but is
    // stored under a new name, so that including it still finds a template.
    if (it != templates_.end() && tree->IsEmpty() && !it->second->IsEmpty()) continue;
    templates_.insert_or_assign(tree->name, std::move(tree));
  }
  return Ok();
}

Status TemplateSet::ParseFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return orv::Fail(fmt::format("template: open {}: cannot read file", path.string()),
                     ErrorKind::kNotFound);
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on `text`; str() still gives the empty string,
  // which parses as an empty template.
  text << in.rdbuf();
  return Parse(path.filename().string(), text.str());
}

Status TemplateSet::ParseGlob(const std::filesystem::path& dir, std::string_view pattern) {
  std::vector<std::filesystem::path> files;
  // With `ec`, a directory that cannot be opened gives an empty walk instead of an exception and
  // ends in the no-match error below.
  std::error_code ec;
  // fnmatch needs a null-terminated string, which a string_view does not promise.
  std::string pat(pattern);
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (fnmatch(pat.c_str(), entry.path().filename().c_str(), 0) == 0)
      files.push_back(entry.path());
  }
  if (files.empty()) {
    return orv::Fail(fmt::format("template: pattern matches no files: {}", (dir / pat).string()),
                     ErrorKind::kNotFound);
  }
  // Directory order is unspecified. Sorting fixes which file wins when two define the same name:
  // the later one replaces the earlier.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    // Stops at the first failure; the files parsed before it stay in the set.
    if (auto st = ParseFile(f); !st) return st;
  }
  return Ok();
}

bool TemplateSet::Has(std::string_view name) const { return templates_.contains(name); }

std::vector<std::string> TemplateSet::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : templates_) names.push_back(name);
  return names;
}

TemplateSet TemplateSet::Fresh() const {
  TemplateSet set(mode_);
  // Shares the const function map by pointer, replacing the empty one the constructor just made.
  set.functions_ = functions_;
  return set;
}

Result<std::string> TemplateSet::Execute(std::string_view name, const Json& data,
                                         const std::vector<TrustedField>& trusted,
                                         ExecuteLimits limits) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) {
    return orv::Fail(fmt::format("template: no template {} in the set", quote::Quoted(name)),
                     ErrorKind::kNotFound);
  }
  // Trust is keyed by the address of a node inside `data`, not by its value, so an equal string
  // elsewhere in the data is not marked. `data` must stay in place until ExecuteTree returns.
  TrustIndex index;
  for (const auto& field : trusted) {
    try {
      const Json& node = data.at(Json::json_pointer(field.pointer));
      index.emplace(&node, field.trust);
    } catch (const Json::exception&) {
      // A trusted member that the data does not hold marks nothing.
    }
  }
  // Returns a plain pointer that the map keeps alive, or null for an unknown name.
  TreeLookup lookup = [this](std::string_view n) -> const Tree* {
    auto t = templates_.find(n);
    return t == templates_.end() ? nullptr : t->second.get();
  };
  return ExecuteTree(*it->second, data, mode_, lookup, index, limits);
}

}  // namespace orv::platform::gotemplate
