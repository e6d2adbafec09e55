/*
 * Parses XML into a document that frees itself, and reads elements and attributes out of it.
 * ParseUntrustedXml hands out a tree only after its size, document type and depth checks. The
 * walking helpers accept a null node and answer with null, false or an empty result, so lookups
 * can be chained and tested once at the end. Returned nodes still belong to the document; returned
 * strings are copies.
 */
#include "platform/saml/xml_doc.hpp"

#include <libxml/parser.h>

namespace orv::platform::saml {
namespace {

// Counts element levels only, with `level` as the node's own. It stops looking at siblings once
// the limit is passed, so a result above kMaxXmlDepth means "too deep", not the exact depth.
std::size_t Depth(const xmlNode* node, std::size_t level) {
  std::size_t deepest = level;
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    deepest = std::max(deepest, Depth(c, level + 1));
    if (deepest > kMaxXmlDepth) break;
  }
  return deepest;
}

}  // namespace

Result<XmlDoc> ParseUntrustedXml(std::string_view text, std::size_t max_size) {
  if (text.size() > max_size) return Fail("xml: document too large", ErrorKind::kInvalidArgument);
  // No XML_PARSE_NOENT (entities stay unexpanded), no XML_PARSE_DTDLOAD, no network.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  XmlDoc doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), "untrusted.xml", nullptr, options));
  if (!doc) return Fail("xml: document is not well-formed", ErrorKind::kInvalidArgument);
  // A DOCTYPE leaves a subset on the parsed document, so entities it declares never reach a
  // caller.
  if (doc->intSubset || doc->extSubset) {
    return Fail("xml: document type declarations are not accepted", ErrorKind::kInvalidArgument);
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return Fail("xml: document has no root element", ErrorKind::kInvalidArgument);
  // The root counts as level 1: 64 nested elements pass, 65 are refused.
  if (Depth(root, 1) > kMaxXmlDepth) {
    return Fail("xml: document nests too deeply", ErrorKind::kInvalidArgument);
  }
  return doc;
}

bool IsElement(const xmlNode* node, std::string_view ns, std::string_view name) {
  // Compares the namespace's address, not its prefix, so a document may choose its prefixes
  // freely. An element without a namespace never matches.
  return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         ns == reinterpret_cast<const char*>(node->ns->href) &&
         name == reinterpret_cast<const char*>(node->name);
}

std::vector<xmlNode*> Children(const xmlNode* parent, std::string_view ns, std::string_view name) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (IsElement(c, ns, name)) out.push_back(c);
  }
  return out;
}

xmlNode* FirstChild(const xmlNode* parent, std::string_view ns, std::string_view name) {
  if (!parent) return nullptr;
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (IsElement(c, ns, name)) return c;
  }
  return nullptr;
}

std::string Attribute(const xmlNode* node, const char* name) {
  // A missing attribute and an empty one both read as ""; HasAttribute tells them apart.
  if (!node) return "";
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return "";
  std::string out(reinterpret_cast<char*>(value));
  // libxml2 allocated the value, so it is copied out first and then given back with xmlFree.
  xmlFree(value);
  return out;
}

bool HasAttribute(const xmlNode* node, const char* name) {
  return node && xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr) != nullptr;
}

std::string Text(const xmlNode* node) {
  if (!node) return "";
  // Joins the text of all descendants and leaves comments out: "ab<!-- x -->cd" reads as "abcd".
  // Whitespace is kept, so comparisons with the result are exact.
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return "";
  std::string out(reinterpret_cast<char*>(content));
  xmlFree(content);
  return out;
}

}  // namespace orv::platform::saml
