#pragma once
// The credential of an HTTP-signature request: 'Signature keyId="k",algorithm="hmac-sha256",
// headers="(request-target) date",signature="..."' read into its four fields.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

struct HMACFieldValues {
  std::string KeyID;
  std::string Algorthm;
  std::vector<std::string> Headers;  // "date" alone when none were named
  std::string Signature;
};

// Drops one leading "Signature", then one leading "signature", then blanks at both ends.
std::string StripSignature(std::string_view text);

// The name = value pairs of the text, values as written (quotes kept); a later value of a name
// replaces the earlier one. The text is read as tokens: identifiers, numbers, double-quoted,
// back-quoted and single-quoted literals, and every other character on its own; blanks and
// comments separate them.
std::map<std::string, std::string> LoadKeyValues(std::string_view text);

// A double-quoted literal with its backslash escapes resolved.
Result<std::string> UnquoteLiteral(std::string_view quoted);

// The fields; any parameter other than keyId, algorithm, headers and signature (any case)
// makes the credential invalid: "Header key is not valid, not in allowed parameter list".
Result<HMACFieldValues> GetFieldValues(std::string_view text);

}  // namespace orv::gatewaylib::middleware::tokenauth
