/*
 * Splits the text of a URL, body or header once into literal and placeholder pieces, which can
 * then be filled for many calls. Parse checks the form, so Fill and AddParentMembersRead can rely
 * on each placeholder having a path that starts with a known root. Fill looks the path up in the
 * context, passes the value through a directive if one is named and, for a URL, encodes it for the
 * path or the query. Directive names are checked only in Fill, since Parse is not given the
 * directives.
 */
#include "platform/graphql/field_template.hpp"

#include <fmt/format.h>

#include "platform/graphql/invalid_input.hpp"

namespace orv::platform::graphql {
namespace {

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Gives a null pointer when a step is missing or meets a value that is not an object, so a path
// cannot index into a list. A JSON null that is present counts as found and is written as null.
// The last branch stands for request, the only other root Parse lets through.
const Json* Lookup(const TemplateContext& context, const std::vector<std::string>& path) {
  const Json* node = path[0] == "arguments" ? &context.arguments
                     : path[0] == "object"  ? &context.object
                                            : &context.request;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(path[i]);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

}  // namespace

std::string EncodeTemplateValueForUrl(std::string_view text, bool in_query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 could be negative,
    // pass the test for control characters and index kHex out of range.
    auto uc = static_cast<unsigned char>(c);
    bool encode = uc <= 0x20 || uc == 0x7F || c == '#' ||
                  (in_query ? (c == '&' || c == '=' || c == '+') : (c == '/' || c == '?' || c == '%'));
    if (encode) {
      out += '%';
      out += kHex[uc >> 4];
      out += kHex[uc & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

Result<FieldTemplate> FieldTemplate::Parse(std::string_view text) {
  FieldTemplate t;
  t.source_ = std::string(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find("{{", pos);
    // Only the text before the next opening braces is searched, so the braces that close a
    // placeholder are not taken for stray ones.
    std::size_t stray_close = text.substr(pos, open == std::string_view::npos ? text.size() - pos : open - pos).find("}}");
    if (stray_close != std::string_view::npos) {
      return std::unexpected(InvalidInput(fmt::format("template {:?}: unexpected \"}}}}\"", t.source_)));
    }
    if (open == std::string_view::npos) {
      t.pieces_.push_back({false, std::string(text.substr(pos)), {}, {}});
      break;
    }
    if (open > pos) t.pieces_.push_back({false, std::string(text.substr(pos, open - pos)), {}, {}});
    std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return std::unexpected(InvalidInput(fmt::format("template {:?}: unclosed action", t.source_)));
    }
    auto words = SplitWords(text.substr(open + 2, close - open - 2));
    if (words.empty() || words.size() > 2) {
      return std::unexpected(InvalidInput(fmt::format("template {:?}: a placeholder holds a path, optionally after a directive", t.source_)));
    }
    Piece piece;
    piece.placeholder = true;
    if (words.size() == 2) piece.directive = words[0];
    const std::string& path = words.back();
    if (path.size() < 2 || path[0] != '.') {
      return std::unexpected(InvalidInput(fmt::format("template {:?}: {:?} is not a path", t.source_, path)));
    }
    std::size_t start = 1;
    // The bound includes the size so that a trailing dot is caught: for ".object." the last start
    // is 8, equal to the size, and the step found there is empty.
    while (start <= path.size()) {
      std::size_t dot = path.find('.', start);
      if (dot == std::string::npos) dot = path.size();
      if (dot == start) return std::unexpected(InvalidInput(fmt::format("template {:?}: empty step in {:?}", t.source_, path)));
      piece.path.push_back(path.substr(start, dot - start));
      start = dot + 1;
    }
    const std::string& root = piece.path[0];
    if (root != "arguments" && root != "object" && root != "request") {
      return std::unexpected(InvalidInput(fmt::format("template {:?}: unknown root {:?}", t.source_, root)));
    }
    t.pieces_.push_back(std::move(piece));
    pos = close + 2;
  }
  return t;
}

Result<std::string> FieldTemplate::Fill(const TemplateContext& context,
                                        const TemplateDirectives& directives, Mode mode) const {
  std::string out;
  bool in_query = false;
  for (const auto& piece : pieces_) {
    if (!piece.placeholder) {
      out += piece.text;
      if (piece.text.find('?') != std::string::npos) in_query = true;
      continue;
    }
    const Json* value = Lookup(context, piece.path);
    std::string written;
    bool structural = false;
    if (!piece.directive.empty()) {
      const TemplateDirective* directive = nullptr;
      for (const auto& d : directives) {
        // The loop runs on after a match, so the last directive of a name wins.
        if (d.name == piece.directive) directive = &d;
      }
      if (directive == nullptr) {
        return std::unexpected(InvalidInput(fmt::format("template {:?}: function {:?} not defined", source_, piece.directive)));
      }
      std::string input;
      if (value != nullptr) input = value->is_string() ? value->get<std::string>() : JsonText(*value);
      auto result = directive->apply(input);
      if (!result) return std::unexpected(result.error());
      written = std::move(*result);
      structural = directive->writes_url_structure;
    } else if (value != nullptr) {
      written = value->is_string() ? value->get<std::string>() : JsonText(*value);
    }
    // Encoding comes after the directive, so what the directive wrote is covered too.
    if (mode == Mode::kUrl && !structural) written = EncodeTemplateValueForUrl(written, in_query);
    out += written;
  }
  return out;
}

// Only the first step below object counts: .object.address.city adds address. Plain .object names
// no single member and adds nothing, and a member read twice is added twice.
void FieldTemplate::AddParentMembersRead(std::vector<std::string>& into) const {
  for (const auto& piece : pieces_) {
    if (piece.placeholder && piece.path.size() > 1 && piece.path[0] == "object") {
      into.push_back(piece.path[1]);
    }
  }
}

}  // namespace orv::platform::graphql
