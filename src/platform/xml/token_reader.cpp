/*
 * Runs libxml2's streaming reader over a private copy of the document and hands out what it finds
 * as tokens that own their strings. The constructor cannot return an error, so it stores one in
 * State, where Next() looks first; failures met while reading are kept in the same place. Skip()
 * is built on Next() and counts start and end tags, which works because Next() also supplies an
 * end token for elements written <x/>.
 */
#include "platform/xml/token_reader.hpp"

#include "platform/xml/xml_library.hpp"

namespace orv::platform::xml {
namespace {

// libxml2 answers null for an absent prefix or namespace, and a std::string must not be built from
// null.
std::string Text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Entity substitution, DTD loading and attribute defaulting stay off; no network; the text is
// UTF-8 whatever its declaration says.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOXINCNODE | XML_PARSE_IGNORE_ENC;

}  // namespace

std::optional<std::string> Token::AttrValue(std::string_view local) const {
  for (const auto& a : attrs) {
    if (!a.namespace_declaration && a.name.local == local) return a.value;
  }
  return std::nullopt;
}

struct TokenReader::State {
  // The reader is created over this buffer, so it must stay unchanged until the reader is freed.
  std::string document;
  Limits limits;
  const XmlFunctions* xml = nullptr;  // set with the reader
  xmlTextReaderPtr reader = nullptr;
  std::string parse_error;           // the parser's first complaint
  std::optional<Error> failed;       // sticky
  std::optional<Token> pending_end;  // the end of an element written <x/>
  bool finished = false;

  // libxml2 calls this while it parses. A recorded message does not stop the reading by itself:
  // Next() uses it only when read() fails.
  static void OnError(void* arg, xmlErrorPtr error) {
    auto* self = static_cast<State*>(arg);
    if (!self->parse_error.empty() || error == nullptr) return;
    std::string message = error->message ? error->message : "malformed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    self->parse_error = "XML syntax error on line " + std::to_string(error->line) + ": " + message;
  }

  Status Fail(std::string message) {
    failed = Error(std::move(message), ErrorKind::kInvalidArgument);
    return std::unexpected(*failed);
  }

  Name CurrentName() const {
    return Name{Text(xml->const_namespace_uri(reader)), Text(xml->const_local_name(reader)),
                Text(xml->const_prefix(reader))};
  }
};

TokenReader::TokenReader(std::string_view document, Limits limits)
    : state_(std::make_unique<State>()) {
  state_->limits = limits;
  if (document.size() > limits.max_bytes) {
    (void)state_->Fail("XML document larger than " + std::to_string(limits.max_bytes) + " bytes");
    return;
  }
  if (document.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    (void)state_->Fail("XML document is empty");
    return;
  }
  const auto& xml = Xml();
  if (!xml) {
    (void)state_->Fail("XML reader could not be created: " + xml.error().message);
    return;
  }
  state_->xml = &*xml;
  state_->document.assign(document);
  state_->reader =
      xml->reader_for_memory(state_->document.data(), static_cast<int>(state_->document.size()),
                             nullptr, "UTF-8", kParseOptions);
  if (state_->reader == nullptr) {
    (void)state_->Fail("XML reader could not be created");
    return;
  }
  xml->set_structured_error_handler(state_->reader, &State::OnError, state_.get());
}

TokenReader::~TokenReader() {
  // The reader is set only after xml, so a constructor that stopped early leaves nothing to free
  // here.
  if (state_->reader) state_->xml->free_text_reader(state_->reader);
}

Result<std::optional<Token>> TokenReader::Next() {
  State& s = *state_;
  // Must come before xml is dereferenced: after an early constructor failure xml is still null.
  if (s.failed) return std::unexpected(*s.failed);
  const XmlFunctions& xml = *s.xml;
  if (s.pending_end) {
    Token end = std::move(*s.pending_end);
    s.pending_end.reset();
    return end;
  }
  while (!s.finished) {
    int read = xml.read(s.reader);
    if (read == 0) {
      s.finished = true;
      break;
    }
    if (read < 0) {
      std::string message = s.parse_error.empty() ? "malformed XML" : s.parse_error;
      return std::unexpected(s.Fail(std::move(message)).error());
    }
    Token token;
    switch (xml.node_type(s.reader)) {
      case XML_READER_TYPE_ELEMENT: {
        // The root has depth 0, hence the + 1: with max_depth 200, depth 199 passes, while depth
        // 200 gives 201 and is refused.
        if (xml.depth(s.reader) + 1 > s.limits.max_depth) {
          return std::unexpected(
              s.Fail("XML nested deeper than " + std::to_string(s.limits.max_depth) + " levels")
                  .error());
        }
        token.kind = TokenKind::kStart;
        token.name = s.CurrentName();
        // Asked before the attribute loop, because libxml2 answers no once the reader stands on an
        // attribute.
        bool empty = xml.is_empty_element(s.reader) == 1;
        while (xml.move_to_next_attribute(s.reader) == 1) {
          Attr attr;
          attr.name = s.CurrentName();
          attr.value = Text(xml.const_value(s.reader));
          attr.namespace_declaration = xml.is_namespace_decl(s.reader) == 1;
          token.attrs.push_back(std::move(attr));
        }
        xml.move_to_element(s.reader);
        // libxml2 reports no end node for <x/>, so the next call returns this token instead;
        // <x></x> brings its own end.
        if (empty) s.pending_end = Token{TokenKind::kEnd, token.name, {}, {}};
        return token;
      }
      case XML_READER_TYPE_END_ELEMENT:
        token.kind = TokenKind::kEnd;
        token.name = s.CurrentName();
        return token;
      // Blanks between elements come out as text tokens too; dropping them is left to the caller.
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        token.kind = TokenKind::kText;
        token.text = Text(xml.const_value(s.reader));
        return token;
      case XML_READER_TYPE_COMMENT:
        token.kind = TokenKind::kComment;
        token.text = Text(xml.const_value(s.reader));
        return token;
      case XML_READER_TYPE_DOCUMENT_TYPE:
        return std::unexpected(s.Fail("XML document type declarations are not supported").error());
      case XML_READER_TYPE_ENTITY_REFERENCE:
      case XML_READER_TYPE_ENTITY:
        return std::unexpected(s.Fail("XML entity references are not supported").error());
      default:
        token.kind = TokenKind::kOther;  // processing instructions
        return token;
    }
  }
  return std::optional<Token>{};
}

// After <b> in <b><c><d/></c>text</b>, open goes 1, 2, 3, 2, 1, 0. If the end of the last started
// element has already been read, this reads to the end of the enclosing element instead.
Status TokenReader::Skip() {
  int open = 1;
  while (open > 0) {
    auto token = Next();
    if (!token) return std::unexpected(token.error());
    if (!*token) return Fail("unexpected end of XML document", ErrorKind::kInvalidArgument);
    if ((*token)->kind == TokenKind::kStart) ++open;
    if ((*token)->kind == TokenKind::kEnd) --open;
  }
  return {};
}

}  // namespace orv::platform::xml
