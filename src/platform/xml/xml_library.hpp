#pragma once
// libxml2, opened on the first XML document rather than when the program starts: with the
// Unicode tables it brings it is a large part of the start's loading and relocation, and only
// the importers read XML. Only this folder uses it (token_reader.cpp).
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "lib/errors/error.hpp"

namespace orv::platform::xml {

// The libxml2 functions this folder calls.
struct XmlFunctions {
  decltype(&::xmlInitParser) init_parser;
  decltype(&::xmlReaderForMemory) reader_for_memory;
  decltype(&::xmlFreeTextReader) free_text_reader;
  decltype(&::xmlTextReaderSetStructuredErrorHandler) set_structured_error_handler;
  decltype(&::xmlTextReaderRead) read;
  decltype(&::xmlTextReaderNodeType) node_type;
  decltype(&::xmlTextReaderDepth) depth;
  decltype(&::xmlTextReaderIsEmptyElement) is_empty_element;
  decltype(&::xmlTextReaderMoveToNextAttribute) move_to_next_attribute;
  decltype(&::xmlTextReaderMoveToElement) move_to_element;
  decltype(&::xmlTextReaderIsNamespaceDecl) is_namespace_decl;
  decltype(&::xmlTextReaderConstValue) const_value;
  decltype(&::xmlTextReaderConstLocalName) const_local_name;
  decltype(&::xmlTextReaderConstNamespaceUri) const_namespace_uri;
  decltype(&::xmlTextReaderConstPrefix) const_prefix;
};

// The library's name as the dynamic loader finds it.
inline constexpr const char* kXmlLibrary = "libxml2.so.2";

// Opens `library` and finds every function above in it.
Result<XmlFunctions> LoadXmlFunctions(const char* library);

// libxml2's functions, opened and initialised on the first call; the error (kept for every
// later call) says why the library could not be opened.
const Result<XmlFunctions>& Xml();

}  // namespace orv::platform::xml
