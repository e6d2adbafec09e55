/*
 * Implements the standard format checks and the registry that finds them by name. FormatCheckers
 * builds the registry on first use, wrapping each check function in a FunctionChecker. A lookup by
 * Value first requires a string, then finds the checker under a shared lock and runs it after the
 * lock is released. Add and Remove take the same mutex exclusively, so the set of formats can
 * change while other threads validate.
 */
#include "jsonschema/format_checkers.hpp"

#include <re2/re2.h>

#include <mutex>

#include "jsonschema/regex.hpp"
#include "jsonschema/uri.hpp"
#include "lib/netaddr/ip.hpp"

namespace orv::jsonschema {
namespace {

// A label is one character, or two alphanumeric ends with up to 61 characters between them, so 63
// at most and no hyphen at either end. A dot needs a label after it, which refuses a final dot.
const RE2& RxHostname() {
  static const RE2 rx(
      R"(^([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])(\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]))*$)",
      QuietOptions());
  return rx;
}

// Accepts lower-case hex digits only. The anchors are what make PartialMatch cover the whole text.
const RE2& RxUuid() {
  static const RE2 rx("^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$",
                      QuietOptions());
  return rx;
}

// Local part: dot-separated atoms, or a quoted string with folding white space in which a
// backslash quotes the character after it. Domain: two labels at least, the last one ending
// in a letter, with an optional final dot.
const RE2& RxEmail() {
  static const RE2 rx(
      R"(^((([a-zA-Z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])+(\.([a-zA-Z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])+)*)|((\x22)((((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(([\x01-\x08\x0b\x0c\x0e-\x1f\x7f]|\x21|[\x23-\x5b]|[\x5d-\x7e]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(\\([\x01-\x09\x0b\x0c\x0d-\x7f]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}]))))*(((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(\x22)))@((([a-zA-Z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(([a-zA-Z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])([a-zA-Z]|\d|-|\.|_|~|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])*([a-zA-Z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])))\.)+(([a-zA-Z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(([a-zA-Z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])([a-zA-Z]|\d|-|\.|_|~|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])*([a-zA-Z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])))\.?$)",
      QuietOptions());
  return rx;
}

// The check is a template argument, so the object holds no state and each check gets a class of
// its own.
template <bool (*Check)(std::string_view)>
class FunctionChecker final : public FormatChecker {
 public:
  bool IsFormat(std::string_view text) const override { return Check(text); }
};

template <bool (*Check)(std::string_view)>
std::shared_ptr<const FormatChecker> Make() {
  return std::make_shared<FunctionChecker<Check>>();
}

}  // namespace

// The expression limits each label but not the total. Four labels of 63 with three dots make 255
// characters and still pass.
bool IsHostname(std::string_view text) {
  return text.size() < 256 && RE2::PartialMatch(text, RxHostname());
}
bool IsEmail(std::string_view text) { return RE2::PartialMatch(text, RxEmail()); }
bool IsIPv4(std::string_view text) {
  return netaddr::ParsesAsIP(text) && text.find('.') != std::string_view::npos;
}
bool IsIPv6(std::string_view text) {
  return netaddr::ParsesAsIP(text) && text.find(':') != std::string_view::npos;
}
bool IsUri(std::string_view text) {
  auto url = ParseUrl(text);
  // A relative reference such as "/absolute/path" can parse, but it has no scheme and is refused.
  return url && !url->scheme.empty();
}
bool IsUuid(std::string_view text) { return RE2::PartialMatch(text, RxUuid()); }
// An empty pattern is accepted without being compiled.
bool IsRegex(std::string_view text) { return text.empty() || CompileRegex(text) != nullptr; }

FormatCheckerChain& FormatCheckerChain::Add(std::string name,
                                            std::shared_ptr<const FormatChecker> checker) {
  std::unique_lock lock(mutex_);
  // Replaces the checker when the name is already registered.
  formatters_[std::move(name)] = std::move(checker);
  return *this;
}

FormatCheckerChain& FormatCheckerChain::Remove(std::string_view name) {
  std::unique_lock lock(mutex_);
  // An unknown name is left without effect.
  if (auto it = formatters_.find(name); it != formatters_.end()) formatters_.erase(it);
  return *this;
}

bool FormatCheckerChain::Has(std::string_view name) const {
  std::shared_lock lock(mutex_);
  return formatters_.find(name) != formatters_.end();
}

bool FormatCheckerChain::IsFormat(std::string_view name, std::string_view text) const {
  std::shared_ptr<const FormatChecker> checker;
  {
    std::shared_lock lock(mutex_);
    auto it = formatters_.find(name);
    if (it == formatters_.end()) return false;
    // The copied pointer keeps the checker alive if another thread removes it meanwhile. Since the
    // check runs without the lock, a checker may itself call the registry without deadlock.
    checker = it->second;
  }
  return checker->IsFormat(text);
}

bool FormatCheckerChain::IsFormat(std::string_view name, const Value& value) const {
  if (!value.IsString()) return false;
  return IsFormat(name, std::string_view(value.Text()));
}

FormatCheckerChain& FormatCheckers() {
  // Allocated once and not deleted, so the registry stays usable while other static objects are
  // destroyed at exit. The language makes this initialisation run once even when threads race for
  // it.
  static FormatCheckerChain* chain = [] {
    auto* c = new FormatCheckerChain();
    c->Add("date-time", Make<IsDateTime>())
        .Add("hostname", Make<IsHostname>())
        .Add("email", Make<IsEmail>())
        .Add("ipv4", Make<IsIPv4>())
        .Add("ipv6", Make<IsIPv6>())
        .Add("uri", Make<IsUri>())
        .Add("uuid", Make<IsUuid>())
        .Add("regex", Make<IsRegex>());
    // Compile the expressions up front so that no validation pays for it.
    RxEmail();
    RxHostname();
    RxUuid();
    return c;
  }();
  return *chain;
}

}  // namespace orv::jsonschema
