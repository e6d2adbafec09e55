#include "dashboard/access/audit_mask.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "lib/record/json.hpp"
#include "lib/record/json_reencode.hpp"
#include "platform/http/message/url.hpp"

namespace orv::dashboard::access {
namespace {

namespace http = platform::http;

// Names that are credentials as a whole (compared in lower case).
constexpr std::array<std::string_view, 14> kCredentialNames = {
    "authorization",    "authorisation", "admin-auth", "pwhistory", "password_history",
    "password_confirm", "key_id",        "keyid",      "client_id", "accesskey",
    "csrf_token",       "x-csrf-token",  "cookie",     "set-cookie"};

// A name whose last word is one of these is a credential: "new_password", "client_secret",
// "access_key", "accessKey", "reset_token", "ResetToken", "Nonce".
constexpr std::array<std::string_view, 8> kCredentialWords = {
    "password", "passwd", "secret", "key", "keys", "token", "nonce", "pwd"};

// Path parameters whose values are keys.
constexpr std::array<std::string_view, 4> kKeyParams = {"keyId", "keyID", "keys", "ssokey"};

std::string Lower(std::string_view s) { return record::ToLowerAscii(s); }

// The last word of a name split at non-alphanumerics and at lower-to-upper case changes.
std::string LastWord(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && !std::isalnum(static_cast<unsigned char>(name[end - 1]))) --end;
  std::size_t start = end;
  while (start > 0) {
    char c = name[start - 1];
    if (!std::isalnum(static_cast<unsigned char>(c))) break;
    // "resetToken": the word starts at the capital that follows a small letter or digit.
    if (start < end && std::isupper(static_cast<unsigned char>(name[start])) &&
        (std::islower(static_cast<unsigned char>(c)) ||
         std::isdigit(static_cast<unsigned char>(c)))) {
      break;
    }
    --start;
  }
  return Lower(name.substr(start, end - start));
}

// Our JSON writer escapes "<" and ">"; the log shows the replacement as plain text.
std::string UnescapeHidden(std::string text) {
  static const std::string escaped = "\"\\u003chidden\\u003e\"";
  static const std::string plain = "\"<hidden>\"";
  for (std::size_t at = text.find(escaped); at != std::string::npos;
       at = text.find(escaped, at + plain.size())) {
    text.replace(at, escaped.size(), plain);
  }
  return text;
}

// "a=1&password=x" with every credential field's value replaced; pairs keep their order and
// their encoding.
std::string MaskQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    auto key = http::PercentDecode(raw_key, true);
    if (eq != std::string_view::npos && IsCredentialName(key.value_or(std::string(raw_key)))) {
      out.append(raw_key);
      out += '=';
      out.append(kAuditHidden);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string MaskTarget(const http::Request& r) {
  std::string target = MaskPath(r.target.substr(0, r.target.find('?')), r.params);
  if (!r.raw_query.empty()) target += "?" + MaskQuery(r.raw_query);
  return target;
}

std::string_view MediaType(const http::Headers& headers) {
  std::string_view type = headers.Get("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type;
}

// The masked JSON text, or nothing when the text is not JSON. The text is written again as it
// is read, with no document built: the handler has already decoded the same body.
std::optional<std::string> MaskedJsonText(std::string_view json) {
  auto masked = record::ReencodeJson(json, IsCredentialName, kAuditHidden);
  if (!masked) return std::nullopt;
  return UnescapeHidden(std::move(*masked));
}

std::string MaskBody(const http::Request& r) {
  if (r.body.empty()) return {};
  std::string type = Lower(MediaType(r.headers));
  if (type == "application/x-www-form-urlencoded") return MaskQuery(r.body);
  // Parts may be files of any kind: a multipart body is not shown.
  if (type.starts_with("multipart/")) return std::string(kAuditHidden);
  bool looks_json = type.find("json") != std::string::npos;
  if (!looks_json) {
    auto first = r.body.find_first_not_of(" \t\r\n");
    looks_json = first != std::string::npos && (r.body[first] == '{' || r.body[first] == '[');
    // Text that only looks so is shown as it is. One parse either way.
    if (looks_json) return MaskedJsonText(r.body).value_or(r.body);
  }
  return looks_json ? MaskJson(r.body) : r.body;
}

// A redirect's address with its credential parameters hidden, in the query and in a fragment
// of parameters ("#token=..."): a sign-in hands nonces and keys over so.
std::string MaskLocation(std::string_view location) {
  std::size_t hash = location.find('#');
  std::string_view before_fragment = location.substr(0, hash);
  std::size_t question = before_fragment.find('?');
  std::string out(before_fragment.substr(0, question));
  if (question != std::string_view::npos) {
    out += '?';
    out += MaskQuery(before_fragment.substr(question + 1));
  }
  if (hash != std::string_view::npos) {
    out += '#';
    out += MaskQuery(location.substr(hash + 1));
  }
  return out;
}

void AppendHeaders(std::string& out, const http::Headers& headers) {
  for (const auto& f : headers.All()) {
    out += f.name;
    out += ": ";
    if (IsCredentialName(f.name)) {
      out += kAuditHidden;
    } else if (http::EqualsIgnoreCase(f.name, "Location")) {
      out += MaskLocation(f.value);
    } else {
      out += f.value;
    }
    out += "\r\n";
  }
}

}  // namespace

bool IsCredentialName(std::string_view name) {
  std::string lower = Lower(name);
  if (std::find(kCredentialNames.begin(), kCredentialNames.end(), lower) !=
      kCredentialNames.end()) {
    return true;
  }
  // The last word as written ("resetToken") and of the name in lower case, so that letter
  // case never hides a credential word ("PassWord").
  auto is_word = [](const std::string& word) {
    return std::find(kCredentialWords.begin(), kCredentialWords.end(), word) !=
           kCredentialWords.end();
  };
  return is_word(LastWord(name)) || is_word(LastWord(lower));
}

std::string MaskJson(std::string_view json) {
  return MaskedJsonText(json).value_or(std::string(kAuditHidden));
}

std::string MaskPath(std::string_view path, const std::vector<http::PathParam>& params) {
  std::vector<std::string_view> hidden_values;
  for (const auto& p : params) {
    if (!p.value.empty() &&
        std::find(kKeyParams.begin(), kKeyParams.end(), p.name) != kKeyParams.end()) {
      hidden_values.push_back(p.value);
    }
  }
  if (hidden_values.empty()) return std::string(path);
  std::string out;
  out.reserve(path.size());
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    auto decoded = http::PercentDecode(segment, false).value_or(std::string(segment));
    if (!segment.empty() &&
        std::find(hidden_values.begin(), hidden_values.end(), decoded) != hidden_values.end()) {
      out.append(kAuditHidden);
    } else {
      out.append(segment);
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string MaskedRequestDump(const http::Request& r) {
  std::string out = r.method + " " + MaskTarget(r) + " HTTP/1.1\r\n";
  AppendHeaders(out, r.headers);
  out += "\r\n";
  out += MaskBody(r);
  return out;
}

std::string MaskedResponseDump(int status, const http::Headers& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status);
  std::string_view reason = http::StatusText(status);
  if (!reason.empty()) out += " " + std::string(reason);
  out += "\r\n";
  AppendHeaders(out, headers);
  out += "\r\n";
  return out;
}

}  // namespace orv::dashboard::access
