#pragma once
// Key tokens: the text handed to API consumers. The legacy form is the organisation id
// followed by the key id; the newer form is standard Base64 of {"org":…,"id":…,"h":…},
// which therefore always starts with "ey". A token is stored, hashed and compared as its text.
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::storage {

struct GeneratedToken {
  std::string token;
  // Set when the algorithm name was not known; the token is complete and usable all the same.
  std::optional<Error> error;
};

// A new token for the key `key_id` (a fresh random id when empty) of organisation `org_id`:
// the legacy form when `hash_algorithm` is empty, else the JSON form naming the algorithm
// ("murmur64" in place of a name it does not know, with the error beside the token).
GeneratedToken GenerateToken(std::string_view org_id, std::string_view key_id,
                             std::string_view hash_algorithm);

// The algorithm a JSON-form token names; empty for any other token.
std::string TokenHashAlgo(std::string_view token);

// The organisation a token names: the "org" member of a JSON-form token, else the first 24
// characters of a longer token, else empty.
std::string TokenOrg(std::string_view token);

// Reads the string member `name` of a JSON-form token into `value`, decoding through
// `scratch`; false for a token not in that form or without such a member.
bool ReadTokenMember(std::string_view token, std::string_view name, std::string& scratch,
                     std::string& value);

}  // namespace orv::gatewaylib::storage
