/*
 * Splits a URI reference into the fields of a Url, writes them back as text, and resolves one
 * reference against another. ParseUrl cuts off the fragment first and hands the rest to ParseMain,
 * which takes off scheme, query and authority and leaves the path. Path and fragment are kept both
 * decoded and as written, so that EscapedPath and EscapedFragment can return the written spelling
 * while the two still agree. ResolveUrl works on those escaped forms, and ShouldEscape holds the
 * character rules for both reading and writing.
 */
#include "jsonschema/uri.hpp"

#include <fmt/format.h>

#include <vector>

#include "lib/percent/percent.hpp"

namespace orv::jsonschema {
namespace {

// The component a text belongs to. The same character can be plain in one and need an escape in
// another, as "?" is plain in a fragment but not in a path.
enum class Mode { Path, Host, UserInfo, Fragment };

// Plain range tests do not depend on the locale, and a negative char simply yields false.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a character must be percent-encoded in the given component.
bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  // Unescape uses this set as well: an ASCII character outside it, such as a space, makes a host
  // invalid.
  if (mode == Mode::Host) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
      case '-':
      case '_':
      case '.':
      case '~':
        return false;
      default:
        return true;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // A raw "?" would end the path, and in user information "@", "/", "?" and ":" would shift
      // the boundaries between components, so they are escaped there.
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::UserInfo:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::Fragment:
          return false;
        default:
          return true;
      }
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Turns each "%XX" into one byte and copies the rest unchanged, "+" included. "%41" gives 4 * 16 +
// 1 = 65, which is "A". The decoded bytes are not checked further, so the result may hold zero
// bytes or malformed UTF-8.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length test must come first: for "%4" both i + 2 and the size are 2, so it fails
      // before s[2] is read.
      if (i + 2 >= s.size() + 0 || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        std::string_view bad = s.substr(i, 3);
        return Fail(fmt::format("invalid URL escape \"{}\"", bad));
      }
      out.push_back(
          static_cast<char>(percent::HexValue(s[i + 1]) * 16 + percent::HexValue(s[i + 2])));
      i += 2;
      continue;
    }
    // Bytes from 0x80 up may stand unescaped in a host. The other modes accept any raw character
    // here.
    if (mode == Mode::Host && static_cast<unsigned char>(c) < 0x80 && ShouldEscape(c, mode)) {
      return Fail(fmt::format("invalid character \"{}\" in host name", std::string(1, c)));
    }
    out.push_back(c);
  }
  return out;
}

// Works byte by byte, so "é" (C3 A9) becomes "%C3%A9". A "%" is escaped too, so the input must be
// decoded text or its escapes would be doubled.
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // The shift below needs an unsigned value; a negative char would index before the start of
    // kHex.
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || ShouldEscape(c, mode)) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether `raw` is an acceptable written form of its component: every character either
// needs no escaping or is one of the sub-delimiters that may stand unescaped, and every
// "%" starts an escape.
bool ValidEncoded(std::string_view raw, Mode mode) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
        continue;
      case '%':
        if (i + 2 < raw.size() + 0 && IsHex(raw[i + 1]) && IsHex(raw[i + 2])) continue;
        return false;
      default:
        // Bytes from 0x80 up count as needing an escape, so raw non-ASCII text is refused and the
        // callers fall back to Escape.
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Expects the colon as part of the text: "", ":" and ":80" pass, "80" and ":8a" do not. The size
// of the number is not looked at.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IPv6 address has colons of its own, so the port is sought only after the last "]":
    // "[::1]:80" leaves ":80".
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    auto port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return Fail(fmt::format("invalid port \"{}\" after host", port));
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    auto port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return Fail(fmt::format("invalid port \"{}\" after host", port));
    }
  }
  // Decoding serves only as a check; the host is returned as written.
  auto decoded = Unescape(host, Mode::Host);
  if (!decoded) return decoded;
  return std::string(host);
}

// "@" is accepted because ParseMain splits at the last one, so "a@b@host" has the user "a@b". "%"
// passes here and its digits are checked by Unescape afterwards.
bool ValidUserInfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        if (static_cast<unsigned char>(c) < 0x80) return false;
    }
  }
  return true;
}

Status ParseMain(std::string_view raw, Url& u) {
  // Scheme: letters, then letters, digits, "+", "-", "." up to a colon.
  std::string_view rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // A leading digit or sign means there is no scheme, which is not yet an error. "1a:b" is
      // refused further down for the colon in its first segment.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      u.scheme.assign(raw.substr(0, i));
      for (auto& ch : u.scheme)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      rest = raw.substr(i + 1);
    }
    break;
  }

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    // "urn:a:b" ends here with scheme "urn" and opaque "a:b"; host and path stay empty.
    if (!u.scheme.empty()) {
      u.opaque.assign(rest);
      return Ok();
    }
    auto first_segment = rest.substr(0, rest.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    auto authority = rest.substr(2);
    auto slash = authority.find('/');
    // The path has to be taken before authority is shortened on the next line, since both are cut
    // from the same view.
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view host = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      auto user = authority.substr(0, at);
      if (!ValidUserInfo(user)) return Fail("net/url: invalid userinfo");
      auto decoded = Unescape(user, Mode::UserInfo);
      if (!decoded) return std::unexpected(decoded.error());
      u.user.assign(user);
      u.has_user = true;
      host = authority.substr(at + 1);
    }
    auto h = ParseHost(host);
    if (!h) return std::unexpected(h.error());
    u.host = std::move(*h);
  }

  auto path = Unescape(rest, Mode::Path);
  if (!path) return std::unexpected(path.error());
  u.path = std::move(*path);
  u.raw_path.assign(rest);
  return Ok();
}

// Joins and cleans a reference path against a base path (RFC 3986 5.2.3 and 5.2.4).
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full.assign(base);
  } else if (ref[0] != '/') {
    // Keeps the base up to its last slash: "/a/b/c" with "../d" gives "/a/b/../d", which is
    // cleaned to "/a/d".
    auto slash = base.rfind('/');
    full.assign(slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1));
    full += ref;
  } else {
    full.assign(ref);
  }
  if (full.empty()) return "";

  // These are views into full, so full must stay unchanged until the output is built.
  std::vector<std::string_view> segments;
  std::string_view rest = full;
  bool trailing_dir = false;
  while (true) {
    auto slash = rest.find('/');
    auto seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg == ".") {
      // A final "." or ".." names a directory, so the result must end in a slash: "/a/b/.."
      // becomes "/a/".
      trailing_dir = last;
    } else if (seg == "..") {
      // Never pop the leading empty segment of an absolute path.
      if (segments.size() > 1 || (segments.size() == 1 && !segments[0].empty())) {
        segments.pop_back();
      }
      trailing_dir = last;
    } else {
      segments.push_back(seg);
      trailing_dir = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += segments[i];
  }
  if (trailing_dir) out.push_back('/');
  // The result is always rooted.
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

// Sets both forms of the path together, so that EscapedPath finds them in agreement. If the text
// does not decode, it serves as the path itself.
void SetPathFromEscaped(Url& u, const std::string& escaped) {
  auto decoded = Unescape(escaped, Mode::Path);
  u.path = decoded ? *decoded : escaped;
  u.raw_path = escaped;
}

}  // namespace

Result<std::string> PercentDecode(std::string_view text) { return Unescape(text, Mode::Path); }

Result<Url> ParseUrl(std::string_view text) {
  auto fail = [&](const Error& e) {
    return Fail(fmt::format("parse \"{}\": {}", text, e.message));
  };
  // Covers the whole text before it is split, so the query, which is never decoded, is checked as
  // well.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return fail(Error("net/url: invalid control character in URL"));
  }
  Url u;
  std::string_view main = text;
  std::string_view frag;
  bool has_fragment = false;
  // The first "#" is cut before a query is sought, so "a#b?c" has the fragment "b?c" and no query.
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    main = text.substr(0, hash);
    frag = text.substr(hash + 1);
    has_fragment = true;
  }
  if (auto s = ParseMain(main, u); !s) return fail(s.error());
  if (has_fragment) {
    auto decoded = Unescape(frag, Mode::Fragment);
    if (!decoded) return fail(decoded.error());
    u.fragment = std::move(*decoded);
    u.raw_fragment.assign(frag);
  }
  return u;
}

std::string Url::EscapedPath() const {
  // "/a%2Fb" decodes to "/a/b", and escaping that again would lose the "%2F". The written form
  // therefore wins as long as it still decodes to path; after a change to path alone, path is
  // escaped afresh.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::Path)) {
    auto decoded = Unescape(raw_path, Mode::Path);
    if (decoded && *decoded == path) return raw_path;
  }
  // Escape would turn this into "%2A".
  if (path == "*") return "*";
  return Escape(path, Mode::Path);
}

std::string Url::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::Fragment)) {
    auto decoded = Unescape(raw_fragment, Mode::Fragment);
    if (decoded && *decoded == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::Fragment);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out.push_back(':');
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) {
        out += user;
        out.push_back('@');
      }
      out += host;
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out.push_back('/');
    if (out.empty()) {
      // A relative path whose first segment holds a colon would read as a scheme.
      auto first = std::string_view(p).substr(0, p.find('/'));
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += p;
  }
  if (force_query || !raw_query.empty()) {
    out.push_back('?');
    out += raw_query;
  }
  if (!fragment.empty()) {
    out.push_back('#');
    out += EscapedFragment();
  }
  return out;
}

Url ResolveUrl(const Url& base, const Url& ref) {
  Url u = ref;
  if (ref.scheme.empty()) u.scheme = base.scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
    // With an empty second argument ResolvePath only removes the dot segments of the first.
    SetPathFromEscaped(u, ResolvePath(ref.EscapedPath(), ""));
    return u;
  }
  if (!ref.opaque.empty()) {
    u.has_user = false;
    u.user.clear();
    u.host.clear();
    u.path.clear();
    u.raw_path.clear();
    return u;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    u.raw_query = base.raw_query;
    u.force_query = base.force_query;
    if (ref.fragment.empty()) {
      u.fragment = base.fragment;
      u.raw_fragment = base.raw_fragment;
    }
  }
  u.host = base.host;
  u.user = base.user;
  u.has_user = base.has_user;
  // Joining the escaped forms keeps "%2F" inside its segment instead of letting it split the path.
  SetPathFromEscaped(u, ResolvePath(base.EscapedPath(), ref.EscapedPath()));
  return u;
}

}  // namespace orv::jsonschema
