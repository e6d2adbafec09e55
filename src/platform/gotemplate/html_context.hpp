#pragma once
// Where in an HTML page the output of a template currently stands (internal to the engine).
//
// The HTML mode follows the page as it is written: literal template text and inserted
// values both move the context on, and every value is escaped for the context it lands
// in. Because the context is tracked over the output actually written, branches and loops
// need no agreement about the context they end in.
#include <string>
#include <string_view>
#include <vector>

#include "platform/gotemplate/value.hpp"

namespace orv::platform::gotemplate::html {

enum class State : unsigned char {
  kText,
  kTagName,     // reading an element name after "<"
  kTag,         // inside a tag, between attributes
  kAttrName,    // reading an attribute name
  kAfterName,   // after an attribute name, before "=" or the next attribute
  kBeforeValue, // after "=", before the value
  kComment,     // <!-- ... -->
  kRcdata,      // content of title or textarea
  kRawText,     // content of a script element whose type is not a script language
  kAttr,        // a plain attribute value
  kUrl,         // an address (href, src, ...)
  kJs,          // script code
  kJsDqStr,
  kJsSqStr,
  kJsTmplLit,
  kJsRegexp,
  kJsBlockCmt,
  kJsLineCmt,
  kCss,         // style code
  kCssDqStr,
  kCssSqStr,
  kCssDqUrl,
  kCssSqUrl,
  kCssUrl,
  kCssBlockCmt,
};

enum class Delim : unsigned char { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };
enum class UrlPart : unsigned char { kNone, kPreQuery, kQueryOrFrag };
enum class JsCtx : unsigned char { kRegexp, kDivOp };
enum class AttrKind : unsigned char { kNone, kScript, kStyle, kUrl, kScriptType };
enum class Element : unsigned char { kNone, kScript, kStyle, kTextarea, kTitle };

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;  // set while inside an attribute value
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  AttrKind attr = AttrKind::kNone;
  Element element = Element::kNone;  // the element whose tag or content we are in
  bool end_tag = false;              // the tag being read is a closing tag
  bool script_not_js = false;        // the script element's type is not a script language
  bool regexp_class = false;         // inside [...] of a regular expression
  std::string pending;               // "<" or "</" ending the text so far
  std::string name;                  // element or attribute name being read
  std::string type_value;            // the script element's type attribute, as written
  std::vector<int> tmpl_braces;      // per open "${": braces opened inside it

  bool operator==(const Context&) const = default;
};

// One move of the context over a literal text: the context it came in and the one it left.
// The text's node keeps the first move made over it (parse.hpp), so that each execution
// after the first that reaches the text in the same context skips the reading.
struct Step {
  Context in;
  Context out;
};

// Moves the context over literal text written to the page.
void Advance(Context& c, std::string_view text);

// Escapes `v` for the context, appends it to `out` and moves the context over it.
void WriteValue(Context& c, const Value& v, std::string& out);

}  // namespace orv::platform::gotemplate::html
