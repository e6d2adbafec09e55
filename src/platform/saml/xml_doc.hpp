#pragma once
// XML from outside parties, parsed defensively: no entity expansion, no DTD (a document with
// one is refused), no network, bounded size and depth; and small helpers to walk elements by
// namespace and name.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::saml {

inline constexpr std::string_view kProtocolNS = "urn:oasis:names:tc:SAML:2.0:protocol";
inline constexpr std::string_view kAssertionNS = "urn:oasis:names:tc:SAML:2.0:assertion";
inline constexpr std::string_view kMetadataNS = "urn:oasis:names:tc:SAML:2.0:metadata";
inline constexpr std::string_view kDSigNS = "http://www.w3.org/2000/09/xmldsig#";

inline constexpr std::size_t kMaxXmlDepth = 64;

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses `text` (at most `max_size` bytes).
Result<XmlDoc> ParseUntrustedXml(std::string_view text, std::size_t max_size);

bool IsElement(const xmlNode* node, std::string_view ns, std::string_view name);
// The element children of `parent` with this namespace and name, in order.
std::vector<xmlNode*> Children(const xmlNode* parent, std::string_view ns, std::string_view name);
xmlNode* FirstChild(const xmlNode* parent, std::string_view ns, std::string_view name);
std::string Attribute(const xmlNode* node, const char* name);
bool HasAttribute(const xmlNode* node, const char* name);
std::string Text(const xmlNode* node);

}  // namespace orv::platform::saml
