/*
 * Decides which cross-origin requests get CORS allow headers. The constructor normalises the
 * configuration once: origins in lower case, methods in upper case, header names canonical; the
 * three checks then compare against those lists. ProcessRequest takes one of two paths. A
 * preflight must pass origin, method and headers in turn, and is then answered here or passed on.
 * Other requests go on to the next step whether or not they pass, so a refusal shows only as
 * missing allow headers. Nothing is changed after construction, so requests share only read-only
 * settings.
 */
#include "gatewaylib/middleware/cors/cors.hpp"

#include <algorithm>
#include <cstdio>

#include "gatewaylib/request/canonical.hpp"

namespace orv::gatewaylib::middleware::cors {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast through unsigned char is needed because std::tolower is undefined for negative
  // values, which a plain char above 0x7F can have.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The requested headers of a preflight, canonical.
std::vector<std::string> RequestedHeaders(std::string_view list) {
  // Blank items are dropped and names are canonicalised, so "x-token, ,Accept" gives "X-Token" and
  // "Accept", in the form HeadersAllowed compares.
  std::vector<std::string> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string name = Trim(list.substr(0, comma));
    if (!name.empty()) out.push_back(request::CanonicalHeaderKey(name));
    // The last name has no comma after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

CorsHandler::CorsHandler(const apidef::CORSConfig& conf)
    : allow_credentials_(conf.AllowCredentials),
      max_age_(conf.MaxAge),
      passthrough_(conf.OptionsPassthrough),
      debug_(conf.Debug) {
  // An empty origin list means every origin, the same as a "*" entry.
  if (conf.AllowedOrigins.empty()) all_origins_ = true;
  for (const auto& origin : conf.AllowedOrigins) {
    std::string o = Lower(origin);
    if (o == "*") {
      all_origins_ = true;
      break;
    }
    if (auto star = o.find('*'); star != std::string::npos) {
      wildcard_origins_.push_back({o.substr(0, star), o.substr(star + 1)});
    } else {
      origins_.push_back(std::move(o));
    }
  }
  if (conf.AllowedMethods.empty()) {
    methods_ = {"GET", "POST", "HEAD"};
  } else {
    for (const auto& m : conf.AllowedMethods) methods_.push_back(Upper(m));
  }
  if (conf.AllowedHeaders.empty()) {
    headers_ = {"Origin", "Accept", "Content-Type", "X-Requested-With"};
  } else {
    // A configured list replaces the defaults, but Origin stays allowed without being listed.
    headers_.push_back("Origin");
    for (const auto& h : conf.AllowedHeaders) {
      if (h == "*") {
        // HeadersAllowed returns before it reads headers_ once this is set, so the remaining
        // entries don't matter.
        all_headers_ = true;
        break;
      }
      headers_.push_back(request::CanonicalHeaderKey(h));
    }
  }
  for (const auto& h : conf.ExposedHeaders) exposed_.push_back(request::CanonicalHeaderKey(h));
}

void CorsHandler::Debug(const std::string& message) const {
  if (debug_) std::printf("[cors] %s\n", message.c_str());
}

bool CorsHandler::OriginAllowed(std::string_view origin) const {
  if (all_origins_) return true;
  std::string o = Lower(origin);
  if (std::find(origins_.begin(), origins_.end(), o) != origins_.end()) return true;
  return std::any_of(wildcard_origins_.begin(), wildcard_origins_.end(), [&](const Wildcard& w) {
    // The length test keeps prefix and suffix from sharing characters: for "ab*ba", the text "aba"
    // fits both ends but has 3 characters where 4 are needed.
    return o.size() >= w.prefix.size() + w.suffix.size() && o.starts_with(w.prefix) &&
           o.ends_with(w.suffix);
  });
}

bool CorsHandler::MethodAllowed(std::string_view method) const {
  std::string m = Upper(method);
  return std::find(methods_.begin(), methods_.end(), m) != methods_.end();
}

bool CorsHandler::HeadersAllowed(const std::vector<std::string>& requested) const {
  if (all_headers_ || requested.empty()) return true;
  // The comparison is exact, so callers must pass canonical names; one unknown name refuses the
  // whole list.
  return std::all_of(requested.begin(), requested.end(), [&](const std::string& h) {
    return std::find(headers_.begin(), headers_.end(), h) != headers_.end();
  });
}

void CorsHandler::AddAllowOrigin(platform::http::Response& response,
                                 std::string_view origin) const {
  response.Header().Set("Access-Control-Allow-Origin", all_origins_ ? "*" : origin);
}

middleware::Outcome CorsHandler::ProcessRequest(middleware::Exchange& x, const middleware::Json&) {
  auto& headers = x.response.Header();
  std::string origin(x.request.headers.Get("Origin"));
  // An OPTIONS request without Access-Control-Request-Method is handled as an actual request
  // further down.
  bool preflight = x.request.method == "OPTIONS" &&
                   x.request.headers.Has("Access-Control-Request-Method");
  if (preflight) {
    Debug("Preflight request");
    // Added before the checks, so that refused preflights also tell caches which request headers
    // the answer depends on.
    headers.Add("Vary", "Origin");
    headers.Add("Vary", "Access-Control-Request-Method");
    headers.Add("Vary", "Access-Control-Request-Headers");
    std::string method = Upper(x.request.headers.Get("Access-Control-Request-Method"));
    auto requested = RequestedHeaders(x.request.headers.Get("Access-Control-Request-Headers"));
    if (origin.empty()) {
      Debug("Preflight aborted: empty origin");
    } else if (!OriginAllowed(origin)) {
      Debug("Preflight aborted: origin '" + origin + "' not allowed");
    } else if (!MethodAllowed(method)) {
      Debug("Preflight aborted: method '" + method + "' not allowed");
    } else if (!HeadersAllowed(requested)) {
      Debug("Preflight aborted: headers not allowed");
    } else {
      AddAllowOrigin(x.response, origin);
      // Only the method asked for is returned, not the configured list; the headers below are
      // likewise the requested ones.
      headers.Set("Access-Control-Allow-Methods", method);
      if (!requested.empty()) headers.Set("Access-Control-Allow-Headers", Join(requested));
      if (allow_credentials_) headers.Set("Access-Control-Allow-Credentials", "true");
      if (max_age_ > 0) headers.Set("Access-Control-Max-Age", std::to_string(max_age_));
    }
    // Reached by refused preflights too: with pass-through they go on to the next step, otherwise
    // they get a 200 that lacks the allow headers.
    if (passthrough_) return middleware::Outcome::Next();
    x.response.WriteHeader(200);
    return middleware::Outcome::Answered();
  }
  headers.Add("Vary", "Origin");
  if (origin.empty()) return middleware::Outcome::Next();
  // A failed check does not stop the request; it only goes on without the allow headers.
  if (!OriginAllowed(origin) || !MethodAllowed(x.request.method)) {
    Debug("Actual request: origin or method not allowed");
    return middleware::Outcome::Next();
  }
  AddAllowOrigin(x.response, origin);
  if (!exposed_.empty()) headers.Set("Access-Control-Expose-Headers", Join(exposed_));
  if (allow_credentials_) headers.Set("Access-Control-Allow-Credentials", "true");
  return middleware::Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::cors
