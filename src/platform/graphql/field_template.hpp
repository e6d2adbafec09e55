#pragma once
// The templates of a data source's URL, body and headers: literal text with placeholders
// "{{ .root.path }}" and "{{ directive .root.path }}". A placeholder writes the value found at
// its path in the template context: a string as its characters, any other value as its JSON
// text, nothing when the path finds nothing. A directive takes the value the same way (a
// string's characters, else JSON text, nothing when absent) and writes its own output, or
// fails the whole fill.
//
// In a URL, what a placeholder writes cannot change the shape of the address: in the path
// (before the first "?" of the literal text) "/", "?", "#" and "%" are percent-encoded (the
// path is decoded before routing), in the query "&", "=" and "#"; blanks and control
// characters everywhere. A directive marked as writing address structure (it encodes its own
// values) is written unchanged.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/graphql/json.hpp"

namespace orv::platform::graphql {

struct TemplateDirective {
  std::string name;
  std::function<Result<std::string>(std::string_view input)> apply;
  bool writes_url_structure = false;
};
using TemplateDirectives = std::vector<TemplateDirective>;

// What placeholders read: ".arguments", ".object" and ".request" are the members of this
// object of those names (without the dot).
struct TemplateContext {
  const Json& arguments;
  const Json& object;
  const Json& request;
};

// What a placeholder's value becomes in the path (in_query false) or query of a URL: whatever
// would end or split its place is percent-encoded ("/", "?", "#", "%" in a path; "&", "=", "#"
// and "+", which a query reads as a space, in a query), with spaces and control bytes.
std::string EncodeTemplateValueForUrl(std::string_view text, bool in_query);

class FieldTemplate {
 public:
  enum class Mode { kText, kUrl };

  // Refuses unbalanced braces, empty placeholders, roots other than the three and
  // placeholders of more than a directive and a path.
  static Result<FieldTemplate> Parse(std::string_view text);

  // An unknown directive or a failing one fails the fill with its error.
  Result<std::string> Fill(const TemplateContext& context, const TemplateDirectives& directives,
                           Mode mode) const;

  const std::string& Source() const { return source_; }
  // Adds the members of the parent value (".object.<member>...") the template reads.
  void AddParentMembersRead(std::vector<std::string>& into) const;

 private:
  struct Piece {
    bool placeholder = false;
    std::string text;                 // literal text
    std::string directive;            // placeholder: empty when none
    std::vector<std::string> path;    // placeholder: root first
  };
  std::string source_;
  std::vector<Piece> pieces_;
};

}  // namespace orv::platform::graphql
