#pragma once
// XML documents as nested maps and back, for templates that work on XML bodies.
//
//   <order id="7"><item>a</item><item>b</item><note lang="en">hi</note></order>
//   {"order": {"-id": "7", "item": ["a", "b"], "note": {"-lang": "en", "#text": "hi"}}}
//
// Element names (as written, prefix included) are keys; attributes become keys with a leading
// "-"; an element's text is its value, or its "#text" member when it has attributes or child
// elements; elements repeated under one parent become a list; text blanks between elements
// are dropped; values stay text (no numbers or booleans are guessed).
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "lib/errors/error.hpp"
#include "platform/xml/token_reader.hpp"

namespace orv::platform::xml {

using Json = nlohmann::json;

struct MapResult {
  Json map = Json::object();  // what was read; empty when the document failed to read
  Status status;
};

// The document (UTF-8) as a map with one member, its root element.
MapResult XmlToMap(std::string_view document, Limits limits = {});

// A map as XML: a map with exactly one member becomes that element, unless the member is a
// list holding anything but maps; any other map goes under the root element "doc". Members
// with a leading "-" become attributes, "#text" the element's text, lists repeated elements;
// members are written in key order and special characters are escaped.
Result<std::string> MapToXml(const Json& map);

}  // namespace orv::platform::xml
