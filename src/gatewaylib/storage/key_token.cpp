/*
 * Builds key tokens and reads single members back out of them. GenerateToken settles the key id
 * first, then either joins the two ids or writes a JSON object whose algorithm name has passed
 * through SelectHash, and encodes it. Both readers go through ReadTokenMember; TokenOrg alone has
 * a second way, by length, for text that yields no "org" member.
 */
#include "gatewaylib/storage/key_token.hpp"

#include <algorithm>

#include "gatewaylib/storage/key_hash.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json_member.hpp"
#include "lib/record/json_writer.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::gatewaylib::storage {
namespace {

// Legacy tokens start with the organisation id, a 24-character object id.
constexpr std::size_t kOrgIdLength = 24;

// A UUID's 36 characters lose their four hyphens, which leaves 32 hexadecimal digits.
std::string NewKeyId() {
  std::string id = uuid::NewV4();
  std::erase(id, '-');
  return id;
}

}  // namespace

GeneratedToken GenerateToken(std::string_view org_id, std::string_view key_id,
                             std::string_view hash_algorithm) {
  // Declared outside the `if` because `key_id` is a view that points into it until the token is
  // written.
  std::string fresh_id;
  if (key_id.empty()) {
    fresh_id = NewKeyId();
    key_id = fresh_id;
  }
  GeneratedToken out;
  if (hash_algorithm.empty()) {
    out.token.reserve(org_id.size() + key_id.size());
    out.token.append(org_id).append(key_id);
    return out;
  }
  SelectedHash selected = SelectHash(hash_algorithm);
  std::string_view name = hash_algorithm;
  if (selected.error) {
    // The replacement goes into the token itself, so later readers find a known name there while
    // the caller still receives the error.
    name = HashMurmur64;
    out.error = std::move(selected.error);
  }
  // Key ids may come from outside (custom keys), so every value is written as a JSON string.
  std::string json = "{\"org\":";
  record::AppendJsonString(json, org_id);
  json += ",\"id\":";
  record::AppendJsonString(json, key_id);
  json += ",\"h\":";
  record::AppendJsonString(json, name);
  json += '}';
  out.token = base64::StdEncode(json);
  return out;
}

bool ReadTokenMember(std::string_view token, std::string_view name, std::string& scratch,
                     std::string& value) {
  // The two characters {" fix the first 12 bits, which encode as "ey". An id of hexadecimal digits
  // cannot start so, since "y" is not one, and is turned away before any decoding.
  if (!token.starts_with("ey")) return false;
  if (!base64::StdDecodeInto(token, scratch)) return false;
  return record::ReadStringMember(scratch, name, value);
}

std::string TokenHashAlgo(std::string_view token) {
  std::string scratch, value;
  if (!ReadTokenMember(token, "h", scratch, value)) return {};
  return value;
}

std::string TokenOrg(std::string_view token) {
  std::string scratch, value;
  if (ReadTokenMember(token, "org", scratch, value)) return value;
  // Strictly longer: 24 characters give an empty result, 25 give the first 24. Text starting with
  // "ey" whose "org" cannot be read ends up here too.
  if (token.size() > kOrgIdLength) return std::string(token.substr(0, kOrgIdLength));
  return {};
}

}  // namespace orv::gatewaylib::storage
