/*
 * Compiles an XPath expression once and evaluates it against documents given as text, answering
 * with the first result as a string. Compile() wraps libxml2's compiled form in a shared Compiled
 * object; FirstText() parses the document into a tree, refuses it if it has a document type
 * declaration, and evaluates under that object's mutex. Both reach libxml2 through one table of
 * functions, loaded on first use and kept for the life of the process.
 */
#include "platform/xml/xpath.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <limits>
#include <mutex>

#include "platform/dynload/library.hpp"
#include "platform/xml/xml_library.hpp"

namespace orv::platform::xml {

// The libxml2 functions XPath evaluation calls.
struct XPathFunctions {
  decltype(&::xmlReadMemory) read_memory;
  decltype(&::xmlFreeDoc) free_doc;
  decltype(&::xmlXPathCompile) compile;
  decltype(&::xmlXPathFreeCompExpr) free_comp_expr;
  decltype(&::xmlXPathNewContext) new_context;
  decltype(&::xmlXPathFreeContext) free_context;
  decltype(&::xmlXPathCompiledEval) compiled_eval;
  decltype(&::xmlXPathFreeObject) free_object;
  decltype(&::xmlXPathCastNodeToString) node_to_string;
  decltype(&::xmlXPathCastToString) object_to_string;
  decltype(&::xmlSetStructuredErrorFunc) set_structured_error_func;
  // xmlFree is a variable holding a function pointer, not a function, so the lookup gives its
  // address and a call needs one more dereference.
  xmlFreeFunc* free_memory;
};

namespace {

const Result<XPathFunctions>& Functions() {
  static const Result<XPathFunctions> functions = []() -> Result<XPathFunctions> {
    // Xml() also runs the parser's initialisation, which has to happen before the functions below
    // are used.
    if (const auto& base = Xml(); !base) return std::unexpected(base.error());  // initialised
    auto opened = dynload::Library::Open(kXmlLibrary);
    if (!opened) return std::unexpected(opened.error());
    XPathFunctions f{};
    opened->Find("xmlReadMemory", f.read_memory);
    opened->Find("xmlFreeDoc", f.free_doc);
    opened->Find("xmlXPathCompile", f.compile);
    opened->Find("xmlXPathFreeCompExpr", f.free_comp_expr);
    opened->Find("xmlXPathNewContext", f.new_context);
    opened->Find("xmlXPathFreeContext", f.free_context);
    opened->Find("xmlXPathCompiledEval", f.compiled_eval);
    opened->Find("xmlXPathFreeObject", f.free_object);
    opened->Find("xmlXPathCastNodeToString", f.node_to_string);
    opened->Find("xmlXPathCastToString", f.object_to_string);
    opened->Find("xmlSetStructuredErrorFunc", f.set_structured_error_func);
    opened->Find("xmlFree", f.free_memory);
    if (auto found = opened->Complete(); !found) return std::unexpected(found.error());
    return f;
  }();
  return functions;
}

// libxml2 reports problems through its error callbacks: they are answered as values here.
void Silent(void*, xmlErrorPtr) {}

// Takes ownership of text: it is copied and then released with libxml2's own deallocator. Null
// becomes an empty string.
std::string TakeText(const XPathFunctions& f, xmlChar* text) {
  if (text == nullptr) return {};
  std::string copy(reinterpret_cast<const char*>(text));
  (*f.free_memory)(text);
  return copy;
}

}  // namespace

struct XPath::Compiled {
  const XPathFunctions* functions;
  xmlXPathCompExprPtr expression;
  // Evaluation may touch the compiled expression's scratch state: one at a time.
  std::mutex evaluating;
  // Runs when the last shared owner lets go; functions points into the static table, which is
  // still there.
  ~Compiled() { functions->free_comp_expr(expression); }
};

Result<XPath> XPath::Compile(const std::string& expression) {
  const auto& f = Functions();
  if (!f) return std::unexpected(f.error());
  // libxml2 keeps this handler per thread, so FirstText() sets it again in case it runs on another
  // thread than Compile().
  f->set_structured_error_func(nullptr, &Silent);
  xmlXPathCompExprPtr compiled = f->compile(reinterpret_cast<const xmlChar*>(expression.c_str()));
  if (compiled == nullptr) return Fail("invalid XPath expression", ErrorKind::kInvalidArgument);
  auto held = std::make_shared<Compiled>();
  held->functions = &*f;
  held->expression = compiled;
  return XPath(std::move(held));
}

Result<std::optional<std::string>> XPath::FirstText(std::string_view document) const {
  const XPathFunctions& f = *compiled_->functions;
  f.set_structured_error_func(nullptr, &Silent);
  // xmlReadMemory() takes the length as an int, so a larger size must be refused before the cast.
  if (document.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Fail("document too large", ErrorKind::kInvalidArgument);
  }
  xmlDocPtr doc = f.read_memory(document.data(), static_cast<int>(document.size()), nullptr,
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return Fail("document does not parse", ErrorKind::kInvalidArgument);
  // The order of these owners matters: they are destroyed in reverse, so the result and the
  // context go before the document they point into.
  std::unique_ptr<xmlDoc, decltype(f.free_doc)> owned(doc, f.free_doc);
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    return Fail("document type declarations are not accepted", ErrorKind::kInvalidArgument);
  }
  std::unique_ptr<xmlXPathContext, decltype(f.free_context)> context(f.new_context(doc),
                                                                     f.free_context);
  if (!context) return Fail("out of memory", ErrorKind::kInternal);
  // Taken only after parsing, so threads sharing an expression wait for each other's evaluation
  // but not for each other's parsing.
  std::lock_guard lock(compiled_->evaluating);
  std::unique_ptr<xmlXPathObject, decltype(f.free_object)> result(
      f.compiled_eval(compiled_->expression, context.get()), f.free_object);
  if (!result) return Fail("XPath evaluation failed", ErrorKind::kInvalidArgument);
  if (result->type == XPATH_NODESET) {
    // No match is nullopt, which keeps it apart from a matched node whose text is empty.
    if (result->nodesetval == nullptr || result->nodesetval->nodeNr == 0) return std::nullopt;
    return TakeText(f, f.node_to_string(result->nodesetval->nodeTab[0]));
  }
  // Numbers, booleans and strings always give a text: count(//a) over two such elements gives "2".
  return TakeText(f, f.object_to_string(result.get()));
}

}  // namespace orv::platform::xml
