#pragma once
// JSON references: a URI reference whose fragment is a JSON pointer (RFC 6901).
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/uri.hpp"
#include "jsonschema/value.hpp"
#include "lib/errors/error.hpp"

namespace orv::jsonschema {

class JsonReference {
 public:
  JsonReference() = default;  // the empty reference "#"

  static Result<JsonReference> Parse(std::string_view text);

  const Url& GetUrl() const { return url_; }
  // The pointer's tokens, already percent-decoded (not yet "~" decoded).
  const std::vector<std::string>& PointerTokens() const { return pointer_; }

  bool HasFullUrl() const { return has_full_url_; }
  bool HasUrlPathOnly() const { return has_url_path_only_; }
  bool HasFragmentOnly() const { return has_fragment_only_; }
  bool HasFileScheme() const { return has_file_scheme_; }
  bool HasFullFilePath() const { return has_full_file_path_; }
  bool IsCanonical() const;

  // The URL's text, fragment included; empty for "#".
  const std::string& String() const { return text_; }
  // The text without the fragment: the key of the document it names.
  std::string StringWithoutFragment() const;

  // The child resolved against this reference without its fragment.
  Result<JsonReference> Inherits(const JsonReference& child) const;

 private:
  static JsonReference FromUrl(Url url);

  Url url_;
  std::vector<std::string> pointer_;
  std::string text_;
  bool has_full_url_ = false;
  bool has_url_path_only_ = false;
  bool has_fragment_only_ = false;
  bool has_file_scheme_ = false;
  bool has_full_file_path_ = false;
};

// Follows pointer tokens from the document's root. The result points into `document`.
Result<const Value*> ResolvePointer(const Value& document, const std::vector<std::string>& tokens);

}  // namespace orv::jsonschema
