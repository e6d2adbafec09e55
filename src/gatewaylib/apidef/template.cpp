/*
 * Builds the function table that body templates call and turns JSON values into JSON or XML text.
 * A template call reaches a wrapper in Functions, which passes its argument to JsonMarshal or
 * XmlMarshal and wraps the text as a string value, or passes the error on so that execution fails.
 * XmlMarshal sends maps to MapToXml and everything else to the recursive AppendValue.
 */
#include "gatewaylib/apidef/template.hpp"

#include "lib/record/json.hpp"
#include "platform/xml/escape.hpp"
#include "platform/xml/xml_map.hpp"

namespace orv::gatewaylib::apidef {
namespace {

namespace gotemplate = platform::gotemplate;
using gotemplate::Json;

// Typed values as elements named after their type; lists are written element by element, one
// per line. JSON numbers are 64-bit floating point to a template ("float64").
Status AppendValue(std::string& out, const Json& value) {
  auto element = [&out](std::string_view name, std::string_view text) {
    // Text already in out means an element came before, so newlines only separate: [1,null,2]
    // gives two lines, as null adds nothing.
    if (!out.empty()) out += '\n';
    out += '<';
    out += name;
    out += '>';
    platform::xml::AppendEscaped(out, text, platform::xml::EscapeStyle::kNumeric);
    out += "</";
    out += name;
    out += '>';
  };
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return {};
    case Json::value_t::string:
      element("string", value.get_ref<const std::string&>());
      return {};
    case Json::value_t::boolean:
      element("bool", value.get<bool>() ? "true" : "false");
      return {};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      std::string text;
      // Integers go through double as well, so 1000000 prints as 1e+06 and integers beyond 2^53
      // may lose digits.
      gotemplate::AppendFloat(text, value.get<double>());
      element("float64", text);
      return {};
    }
    case Json::value_t::array:
      for (const auto& item : value) {
        // Items share one out, so nested lists flatten: [[1],[2]] reads the same as [1,2]. An
        // error stops the walk with partial text in out, which XmlMarshal discards.
        if (auto st = AppendValue(out, item); !st) return st;
      }
      return {};
    // A top-level map does not get here, because XmlMarshal handles it first; a map met here is an
    // item of a list.
    default:
      return Fail("xml: unsupported type: a map inside a list", ErrorKind::kInvalidArgument);
  }
}

gotemplate::FuncMap Functions() {
  gotemplate::FuncMap functions;
  // The 1 is the argument count. The template engine rejects other counts before the lambda runs,
  // so args[0] exists.
  functions.Add("jsonMarshal", 1, [](gotemplate::Args args) -> Result<gotemplate::Value> {
    auto text = JsonMarshal(args[0].json());
    if (!text) return std::unexpected(text.error());
    return gotemplate::Value::Of(Json(std::move(*text)));
  });
  functions.Add("xmlMarshal", 1, [](gotemplate::Args args) -> Result<gotemplate::Value> {
    auto text = XmlMarshal(args[0].json());
    if (!text) return std::unexpected(text.error());
    return gotemplate::Value::Of(Json(std::move(*text)));
  });
  return functions;
}

}  // namespace

const gotemplate::TemplateSet& Template() {
  // Built on the first call; initialisation of a function-local static is thread-safe, so
  // concurrent first callers get one set.
  static const gotemplate::TemplateSet shared(gotemplate::Mode::kText, Functions());
  return shared;
}

Result<std::string> JsonMarshal(const Json& value) { return record::ToJson(value); }

Result<std::string> XmlMarshal(const Json& value) {
  if (value.is_object()) return platform::xml::MapToXml(value);
  std::string out;
  if (auto st = AppendValue(out, value); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace orv::gatewaylib::apidef
