#pragma once
// A set of named templates in the language the system's pages, e-mails and body transforms
// are written in: "{{ .Field.Sub }}", "$", variables, if / else if / else, range (lists,
// maps in key order, integers), with, define / template / block, break / continue,
// pipelines with "|", function calls, comments "{{/* */}}" and blank trimming "{{- -}}".
//
//   TemplateSet pages(Mode::kHtml, functions);
//   if (auto st = pages.ParseFile(dir / "_login.html"); !st) return st;   // named "_login.html"
//   auto html = pages.Execute("_login.html", data);                        // Result<std::string>
//
// Mode::kText writes values as they are. Mode::kHtml escapes every value for the place it
// lands in: element text, attribute values, addresses in URL attributes (schemes other than
// http, https and mailto are replaced by "#ZgotmplZ"), script (values become script literals
// of their type), style and the strings inside scripts and styles. Values marked trusted
// (Value::Trusted, e.g. by a function) for that context are written unchanged.
//
// Parse errors read "template: NAME:LINE:COL: MESSAGE"; execution errors
// "template: NAME:LINE:COL: executing "NAME" at <ACTION>: MESSAGE"; both have the kind
// kInvalidArgument. A file, pattern or template name that finds nothing has kNotFound.
//
// Parse before executing from several threads: executing is const and may run concurrently,
// parsing changes the set.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/gotemplate/functions.hpp"
#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate {

enum class Mode { kText, kHtml };

struct Tree;  // a parsed template, see parse.hpp

// Members of the data that hold trusted text, by JSON pointer ("/Message").
struct TrustedField {
  std::string pointer;
  Trust trust = Trust::kHtml;
};

// Bounds of one execution, for templates written by users; zero means no bound. Past the
// output bound execution stops with an error of kind kExhausted, past the time bound with one
// of kind kTimeout.
struct ExecuteLimits {
  std::size_t max_output = 0;  // bytes
  std::chrono::milliseconds max_time{0};
};

class TemplateSet {
 public:
  explicit TemplateSet(Mode mode = Mode::kText, FuncMap functions = {});

  // Parses `text` as the template `name`; its "define"s become templates of the set too.
  // A template parsed again replaces the earlier one, except that a text holding only
  // blanks and defines does not replace a non-empty template of the same name.
  Status Parse(std::string_view name, std::string_view text);
  // Parses a file as the template named after the file's base name.
  Status ParseFile(const std::filesystem::path& path);
  // Parses every file in `dir` whose name matches the shell pattern (e.g. "*.html"), in
  // name order. No match is an error.
  Status ParseGlob(const std::filesystem::path& dir, std::string_view pattern);

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;
  Mode mode() const { return mode_; }

  // A new empty set with the same mode and functions.
  TemplateSet Fresh() const;

  Result<std::string> Execute(std::string_view name, const Json& data,
                              const std::vector<TrustedField>& trusted = {},
                              ExecuteLimits limits = {}) const;

 private:
  Mode mode_;
  std::shared_ptr<const FuncMap> functions_;
  std::map<std::string, std::shared_ptr<const Tree>, std::less<>> templates_;
};

}  // namespace orv::platform::gotemplate
