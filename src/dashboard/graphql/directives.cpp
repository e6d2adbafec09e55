/*
 * Turns template values into pieces of a URL through three stateless functions, and lists them
 * under the names that templates call them by. Escape takes any text and cannot fail. FlattenIDs
 * and KeysQuery parse their input as JSON and return an error, not a partial text, when its shape
 * is wrong.
 */
#include "dashboard/graphql/directives.hpp"

#include <nlohmann/json.hpp>

#include <map>

#include "lib/record/json_text.hpp"

namespace orv::dashboard::graphql {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The ranges are plain ASCII, so the bytes of a UTF-8 letter match nothing here and get encoded
// one by one: "é" becomes "%C3%A9".
bool KeptInPath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
}

Error Decoding(std::string what) { return Error(std::move(what), ErrorKind::kInvalidArgument); }

}  // namespace

std::string Escape(std::string_view text) {
  if (text == "*") return "*";
  std::string out;
  auto colon = text.find(':');
  // "a:b/c" becomes "./a:b/c", while "a/b:c" stays as it is because its slash comes first.
  if (colon != std::string_view::npos && text.substr(0, colon).find('/') == std::string_view::npos) out = "./";
  for (char c : text) {
    if (KeptInPath(c)) {
      out += c;
    } else {
      // Where char is signed, a byte from 0x80 up would be negative and index outside kHex. As
      // unsigned, 0xC3 gives the digits 12 and 3, written "%C3".
      auto uc = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[uc >> 4];
      out += kHex[uc & 0x0F];
    }
  }
  return out;
}

Result<std::string> FlattenIDs(std::string_view json) {
  nlohmann::json value = record::ParseJsonOrDiscarded(json);
  if (value.is_discarded()) return std::unexpected(Decoding("flattenIDs: the value is not JSON"));
  if (value.is_null() || (value.is_array() && value.empty())) {
    return std::unexpected(Error("YOU SHALL NOT PASS", ErrorKind::kInvalidArgument));
  }
  if (!value.is_array()) return std::unexpected(Decoding("flattenIDs: the value is not a list of strings"));
  std::string out;
  for (const auto& id : value) {
    if (!id.is_string()) return std::unexpected(Decoding("flattenIDs: the value is not a list of strings"));
    if (!out.empty()) out += ',';
    // The IDs are joined as they stand, with no encoding: ["a","b"] gives "a,b".
    out += id.get<std::string>();
  }
  return out;
}

Result<std::string> KeysQuery(std::string_view json) {
  nlohmann::json value = record::ParseJsonOrDiscarded(json);
  if (value.is_discarded() || !value.is_object()) {
    return std::unexpected(Decoding("keysQuery: the value is not a key query object"));
  }
  // A member that is missing or null counts as empty, and only a wrong type is an error. `flag`
  // does the same with false.
  auto text = [&](const char* name) -> Result<std::string> {
    auto it = value.find(name);
    if (it == value.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::unexpected(Decoding(std::string("keysQuery: \"") + name + "\" is not a string"));
    return it->get<std::string>();
  };
  auto flag = [&](const char* name) -> Result<bool> {
    auto it = value.find(name);
    if (it == value.end() || it->is_null()) return false;
    if (!it->is_boolean()) return std::unexpected(Decoding(std::string("keysQuery: \"") + name + "\" is not a boolean"));
    return it->get<bool>();
  };
  auto key = text("key");
  if (!key) return std::unexpected(key.error());
  // Name to value, in the name order of the form encoding.
  std::map<std::string, std::string> pairs;
  // Each row is the member read, the parameter written and its value when on. "is_username" is
  // sent as "username", and "suppress_reset" as "1" where the others send "true". A flag that is
  // off is left out.
  for (auto [name, query_name, set_value] :
       {std::tuple{"auto_guess", "auto_guess", "true"}, std::tuple{"hashed", "hashed", "true"},
        std::tuple{"suppress_reset", "suppress_reset", "1"}, std::tuple{"is_username", "username", "true"}}) {
    auto on = flag(name);
    if (!on) return std::unexpected(on.error());
    if (*on) pairs[query_name] = set_value;
  }
  std::string query;
  for (const auto& [name, v] : pairs) {
    if (!query.empty()) query += '&';
    query += name + "=" + v;
  }
  // {"key":"a/b","is_username":true,"hashed":true} gives "a%2Fb/?hashed=true&username=true". With
  // no flag on, the text still ends in "/?".
  return platform::graphql::EncodeTemplateValueForUrl(*key, false) + "/?" + query;
}

platform::graphql::TemplateDirectives GraphQLDirectives() {
  return {
      {"escape", [](std::string_view in) -> Result<std::string> { return Escape(in); }, false},
      {"flattenIDs", [](std::string_view in) { return FlattenIDs(in); }, false},
      // Writes the path's end and the query itself, its own parts encoded.
      {"keysQuery", [](std::string_view in) { return KeysQuery(in); }, true},
  };
}

}  // namespace orv::dashboard::graphql
