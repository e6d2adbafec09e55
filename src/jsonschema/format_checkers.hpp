#pragma once
// Named checks for the "format" keyword, kept in one process-wide registry. At start it
// holds "date-time", "hostname", "email", "ipv4", "ipv6", "uri", "uuid" and "regex"; others
// can be added (the lint command adds two of its own).
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "jsonschema/value.hpp"

namespace orv::jsonschema {

class FormatChecker {
 public:
  virtual ~FormatChecker() = default;
  virtual bool IsFormat(std::string_view text) const = 0;
};

class FormatCheckerChain {
 public:
  FormatCheckerChain& Add(std::string name, std::shared_ptr<const FormatChecker> checker);
  FormatCheckerChain& Remove(std::string_view name);
  bool Has(std::string_view name) const;
  // False when no checker has that name or the value is not a string.
  bool IsFormat(std::string_view name, const Value& value) const;
  bool IsFormat(std::string_view name, std::string_view text) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const FormatChecker>, std::less<>> formatters_;
};

// The process-wide registry, filled with the eight standard checkers on first use.
FormatCheckerChain& FormatCheckers();

// The standard checks, usable on their own.
bool IsDateTime(std::string_view text);
bool IsHostname(std::string_view text);
bool IsEmail(std::string_view text);
bool IsIPv4(std::string_view text);
bool IsIPv6(std::string_view text);
bool IsUri(std::string_view text);
bool IsUuid(std::string_view text);
bool IsRegex(std::string_view text);

}  // namespace orv::jsonschema
