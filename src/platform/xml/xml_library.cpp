/*
 * Opens libxml2 at run time and collects the functions the token reader needs into a table of
 * pointers. LoadXmlFunctions() does the lookup, and Xml() runs it once per process, so that its
 * callers share one table or one error.
 */
#include "platform/xml/xml_library.hpp"

#include "platform/dynload/library.hpp"

namespace orv::platform::xml {

Result<XmlFunctions> LoadXmlFunctions(const char* library) {
  auto opened = dynload::Library::Open(library);
  if (!opened) return std::unexpected(opened.error());
  XmlFunctions f{};
  opened->Find("xmlInitParser", f.init_parser);
  opened->Find("xmlReaderForMemory", f.reader_for_memory);
  opened->Find("xmlFreeTextReader", f.free_text_reader);
  opened->Find("xmlTextReaderSetStructuredErrorHandler", f.set_structured_error_handler);
  opened->Find("xmlTextReaderRead", f.read);
  opened->Find("xmlTextReaderNodeType", f.node_type);
  opened->Find("xmlTextReaderDepth", f.depth);
  opened->Find("xmlTextReaderIsEmptyElement", f.is_empty_element);
  opened->Find("xmlTextReaderMoveToNextAttribute", f.move_to_next_attribute);
  opened->Find("xmlTextReaderMoveToElement", f.move_to_element);
  opened->Find("xmlTextReaderIsNamespaceDecl", f.is_namespace_decl);
  opened->Find("xmlTextReaderConstValue", f.const_value);
  opened->Find("xmlTextReaderConstLocalName", f.const_local_name);
  opened->Find("xmlTextReaderConstNamespaceUri", f.const_namespace_uri);
  opened->Find("xmlTextReaderConstPrefix", f.const_prefix);
  // The lookups above are not checked one by one; this is the single verdict on them, so f must
  // not be handed out before it.
  if (auto found = opened->Complete(); !found) return std::unexpected(found.error());
  return f;
}

const Result<XmlFunctions>& Xml() {
  // A local static is initialised once even when threads race here, so init_parser() has run
  // before any caller sees the table, and a failed load is not retried.
  static const Result<XmlFunctions> functions = [] {
    auto loaded = LoadXmlFunctions(kXmlLibrary);
    if (loaded) loaded->init_parser();
    return loaded;
  }();
  return functions;
}

}  // namespace orv::platform::xml
