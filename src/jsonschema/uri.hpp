#pragma once
// URI references (RFC 3986) as the validator reads them: parsing with the usual refusals
// (control characters, bad escapes, bad ports, a colon in a relative first segment), the
// text form, and resolution of a reference against a base.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::jsonschema {

struct Url {
  std::string scheme;  // lower-cased, empty when absent
  std::string opaque;  // "scheme:opaque" forms (no "/" after the colon)
  std::string user;    // user information as written, without "@"
  bool has_user = false;
  std::string host;      // host and port as written (brackets kept)
  std::string path;      // percent-decoded
  std::string raw_path;  // as written
  std::string raw_query;
  bool force_query = false;  // a lone "?" at the end
  std::string fragment;      // percent-decoded
  std::string raw_fragment;  // as written

  // The text form: the components joined back, fragment included when not empty.
  std::string String() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
};

// Parses a URI reference; errors read `parse "<text>": <reason>`.
Result<Url> ParseUrl(std::string_view text);

// Resolves `ref` against `base` (RFC 3986 section 5.2, dot segments removed).
Url ResolveUrl(const Url& base, const Url& ref);

// Percent-decodes text; fails on a malformed escape.
Result<std::string> PercentDecode(std::string_view text);

}  // namespace orv::jsonschema
