/*
 * Turns a message template and a map of details into the final text. A template is first split
 * into literal and placeholder segments, which a process-wide cache keeps under the template's
 * text. Rendering then walks the segments and puts in the text form of each named detail. A
 * template that does not parse is cached too, with its failure text, and that text becomes the
 * output.
 */
#include "jsonschema/messages.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "jsonschema/numbers.hpp"

namespace orv::jsonschema {
namespace {

struct Segment {
  bool placeholder = false;
  std::string text;  // literal text, or the detail name
};

// On a failure the segments found so far remain, so error must be checked before they are used.
struct ParsedTemplate {
  std::vector<Segment> segments;
  std::string error;  // set when the text does not parse
};

// Scans from one "{{" to the next. For "a {{.b}}" it finds the opening at 2 and the closing at 6,
// giving the literal "a " and the placeholder "b". A "}}" with no opening before it is plain text.
ParsedTemplate ParseTemplate(std::string_view text) {
  ParsedTemplate t;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      t.segments.push_back({false, std::string(text.substr(pos))});
      break;
    }
    if (open > pos) t.segments.push_back({false, std::string(text.substr(pos, open - pos))});
    auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      t.error = fmt::format("template: {}:1: unclosed action", text);
      return t;
    }
    auto action = text.substr(open + 2, close - open - 2);
    while (!action.empty() && action.front() == ' ') action.remove_prefix(1);
    while (!action.empty() && action.back() == ' ') action.remove_suffix(1);
    // A name is a dot and at least one letter, digit or underscore. The loop can only turn the
    // flag off, so "{{.a.b}}" is refused at its second dot.
    bool name_ok = action.size() >= 2 && action[0] == '.';
    for (char c : action.substr(name_ok ? 1 : 0)) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) name_ok = false;
    }
    if (!name_ok) {
      t.error = fmt::format("template: {}:1: unexpected \"{}\" in command", text, action);
      return t;
    }
    t.segments.push_back({true, std::string(action.substr(1))});
    pos = close + 2;
  }
  return t;
}

// Together with std::equal_to<> this lets find take a string_view, so a cache hit builds no
// temporary string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class TemplateCache {
 public:
  std::shared_ptr<const ParsedTemplate> Get(std::string_view text) {
    {
      // This lock must be released before the exclusive one is taken, as a shared_mutex cannot be
      // upgraded and the thread would wait for itself.
      std::shared_lock lock(mutex_);
      auto it = templates_.find(text);
      if (it != templates_.end()) return it->second;
    }
    auto parsed = std::make_shared<const ParsedTemplate>(ParseTemplate(text));
    std::unique_lock lock(mutex_);
    // Two threads may both miss and parse the same text. The later one replaces the entry with an
    // equal one, and the shared_ptr keeps the earlier one alive for its holder.
    templates_[std::string(text)] = parsed;
    return parsed;
  }

 private:
  // Guards the map only; the parsed templates are const and are read without it. Entries are not
  // removed, so memory grows with the number of distinct texts.
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ParsedTemplate>, TextHash, std::equal_to<>>
      templates_;
};

TemplateCache& Templates() {
  static TemplateCache cache;
  return cache;
}

}  // namespace

std::string DetailText(const DetailValue& v) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FormatG(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Value& j) const {
      // Strings appear without quotes and numbers through their own text; arrays, objects,
      // booleans and null go through CanonicalText.
      if (j.IsString() || j.IsNumber()) return j.Text();
      return CanonicalText(j);
    }
  };
  return std::visit(Visitor{}, v);
}

std::string FormatErrorDescription(std::string_view template_text, const ErrorDetails& details) {
  auto parsed = Templates().Get(template_text);
  if (!parsed->error.empty()) return parsed->error;
  std::string out;
  for (const auto& seg : parsed->segments) {
    if (!seg.placeholder) {
      out += seg.text;
      continue;
    }
    auto it = details.find(seg.text);
    if (it == details.end())
      out += "<no value>";
    else
      out += DetailText(it->second);
  }
  return out;
}

std::string RenderMessage(Msg m, const ErrorDetails& details) {
  return FormatErrorDescription(CurrentLocale().Text(m), details);
}

}  // namespace orv::jsonschema
