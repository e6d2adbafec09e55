#pragma once
// The shared text template of body transforms: no text of its own, only the function table
// {"jsonMarshal", "xmlMarshal"}. Users make a fresh set from it and parse their text there:
//
//   auto set = Template().Fresh();
//   if (auto st = set.Parse("test", text); !st) ...;
//   auto out = set.Execute("test", data);
//
// Read-only after its first use; safe to use from any thread.
#include <string>

#include "lib/errors/error.hpp"
#include "platform/gotemplate/template_set.hpp"

namespace orv::gatewaylib::apidef {

const platform::gotemplate::TemplateSet& Template();

// The two functions, for tests and other template sets.
Result<std::string> JsonMarshal(const platform::gotemplate::Json& value);
// A map as XML by the map rules (platform/xml MapToXml); any other value in the plain XML
// form of typed values, indented by two blanks per level.
Result<std::string> XmlMarshal(const platform::gotemplate::Json& value);

}  // namespace orv::gatewaylib::apidef
