/*
 * Turns path and host templates into anchored RE2 patterns and finds the first route that fits a
 * request. Registering a route compiles its template once; a template that does not compile adds
 * no route. A lookup walks the routes in order, tries the cheap literal start before the regular
 * expression, and goes down into a sub-router when a host template matches. Variables are captured
 * only for a caller that passes a map, so both lookups share one walk and choose the same route.
 */
#include "gatewaylib/mux/router.hpp"

#include <re2/re2.h>

#include <array>

namespace orv::gatewaylib::mux {

// A compiled template. `names` and `groups` run in parallel: entry i of both describes variable i.
struct Router::Template {
  std::unique_ptr<re2::RE2> re;
  std::vector<std::string> names;  // variable i is the group named "v<i>"
  std::vector<int> groups;         // its group number
  bool has_port = false;           // host templates: the template names a port
  std::string literal_prefix;      // the text before the first variable: checked first
  // Whether the literal start alone decides a match that captures nothing: a whole template
  // without variables (the text must be that literal), or a prefix template that is its literal
  // start and nothing else but a last variable of any text ("{rest:.*}", which matches the
  // empty text).
  bool literal_decides = false;
  // The pattern ends in "$", so the text must be used up; false for prefix templates.
  bool whole = false;
};

// Either a host route (`host` and `sub` set, `path` null, `target` not read) or a path route
// (`path` and `target` set, the others null).
struct Router::Route {
  std::shared_ptr<const Template> host;
  std::shared_ptr<const Template> path;
  std::unique_ptr<Router> sub;
  std::size_t target = 0;
};

// Defined here because the header only declares Template and Route, and the members need the
// complete types to be destroyed or moved.
Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Result<std::shared_ptr<const Router::Template>> Router::Compile(std::string_view text,
                                                                std::string_view default_pattern,
                                                                bool whole) {
  auto bad = [&](std::string_view why) {
    return Fail("mux: " + std::string(why) + " in template \"" + std::string(text) + "\"",
                ErrorKind::kInvalidArgument);
  };
  auto made = std::make_shared<Template>();
  made->literal_prefix = std::string(text.substr(0, text.find('{')));
  std::string pattern = "^";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('{', i);
    std::size_t literal_end = open == std::string_view::npos ? text.size() : open;
    // Literal text may not hold a "}", so "/a/}" is refused here rather than matched as text.
    if (text.substr(i, literal_end - i).find('}') != std::string_view::npos) {
      return bad("unbalanced braces");
    }
    // Quoting keeps the "." of a host such as "api.local" from matching any character.
    pattern += re2::RE2::QuoteMeta(text.substr(i, literal_end - i));
    if (open == std::string_view::npos) break;
    int depth = 0;
    std::size_t close = open;
    // Counts nested braces so that a pattern may have a repeat count: in "{code:[a-z]{2}}" the
    // depth goes 1, 2, 1, 0 and the last "}" closes the variable.
    for (; close < text.size(); ++close) {
      if (text[close] == '{') ++depth;
      if (text[close] == '}' && --depth == 0) break;
    }
    if (close == text.size()) return bad("unbalanced braces");
    std::string_view inside = text.substr(open + 1, close - open - 1);
    // Only the first ":" separates name from pattern; later ones belong to the pattern.
    std::size_t colon = inside.find(':');
    std::string name(inside.substr(0, colon));
    std::string_view var_pattern =
        colon == std::string_view::npos ? default_pattern : inside.substr(colon + 1);
    if (name.empty() || var_pattern.empty()) return bad("missing name or pattern");
    // Groups get generated names because a variable's own name may be one RE2 refuses for a group,
    // or may occur twice.
    pattern += "(?P<v" + std::to_string(made->names.size()) + ">" + std::string(var_pattern) + ")";
    made->names.push_back(std::move(name));
    i = close + 1;
  }
  if (whole) pattern += "$";
  made->whole = whole;
  const std::string_view after_literal = text.substr(made->literal_prefix.size());
  // "/files/{rest:.*}" as a prefix qualifies; "/docs/{rest:.*}x" does not, since the "x" after the
  // variable must still be found.
  made->literal_decides =
      made->names.empty() ||
      (!whole && made->names.size() == 1 &&
       after_literal == "{" + made->names.front() + ":.*}");
  re2::RE2::Options options;
  options.set_log_errors(false);
  made->re = std::make_unique<re2::RE2>(pattern, options);
  if (!made->re->ok()) return bad(made->re->error());
  const auto& groups = made->re->NamedCapturingGroups();
  // A variable's pattern may hold groups of its own, so numbers are looked up: in "{a:(x|y)}{b}"
  // the variables are groups 1 and 3.
  for (std::size_t v = 0; v < made->names.size(); ++v) {
    std::string group = "v";
    group += std::to_string(v);
    made->groups.push_back(groups.at(group));
  }
  return std::shared_ptr<const Template>(std::move(made));
}

bool Router::MatchTemplate(const Template& t, std::string_view text, Vars* vars) {
  // Most routes of a router differ in their literal start: no regular expression runs then.
  if (!text.starts_with(t.literal_prefix)) return false;
  // "/exactly" starts with the whole template "/exact" but is 8 characters long, not 6, so it
  // fails here without a regular expression.
  if (t.literal_decides && (t.names.empty() || vars == nullptr)) {
    return !t.whole || text.size() == t.literal_prefix.size();
  }
  const re2::StringPiece whole(text.data(), text.size());
  // A template without variables, or a caller that reads none, only has to match: nothing
  // is captured (nor allocated).
  if (t.names.empty() || vars == nullptr) {
    return t.re->Match(whole, 0, text.size(), re2::RE2::ANCHOR_START, nullptr, 0);
  }
  // One more than the groups, as entry 0 is the whole match. Up to seven groups fit the array on
  // the stack; more use the vector.
  const int count = t.re->NumberOfCapturingGroups() + 1;
  constexpr int kUsualCount = 8;
  std::array<re2::StringPiece, kUsualCount> usual;
  std::vector<re2::StringPiece> more;
  re2::StringPiece* found = usual.data();
  if (count > kUsualCount) {
    more.resize(static_cast<std::size_t>(count));
    found = more.data();
  }
  // Only the start is anchored by the call; the end is held by the "$" that Compile adds to whole
  // templates.
  if (!t.re->Match(whole, 0, text.size(), re2::RE2::ANCHOR_START, found, count)) return false;
  for (std::size_t v = 0; v < t.names.size(); ++v) {
    // Nothing is written to `vars` before the match has succeeded. With a repeated name the last
    // variable's text stays.
    const auto& piece = found[static_cast<std::size_t>(t.groups[v])];
    (*vars)[t.names[v]] = std::string(piece.data() ? piece : re2::StringPiece());
  }
  return true;
}

Status Router::Path(std::string_view path_template, std::size_t target) {
  auto compiled = Compile(path_template, "[^/]+", true);
  if (!compiled) return std::unexpected(compiled.error());
  routes_.push_back(Route{nullptr, std::move(*compiled), nullptr, target});
  return Ok();
}

Status Router::PathPrefix(std::string_view prefix_template, std::size_t target) {
  auto compiled = Compile(prefix_template, "[^/]+", false);
  if (!compiled) return std::unexpected(compiled.error());
  routes_.push_back(Route{nullptr, std::move(*compiled), nullptr, target});
  return Ok();
}

Result<Router*> Router::Host(std::string_view host_template) {
  auto compiled = Compile(host_template, "[^.]+", true);
  if (!compiled) return std::unexpected(compiled.error());
  // Compile made this object non-const and nobody else holds it yet, so `has_port` can still be
  // set.
  auto host = std::const_pointer_cast<Template>(*compiled);
  // A ":" after the last variable names a port (one inside a variable is its pattern's).
  auto colon = host_template.rfind(':');
  // "api.local:8080" and "{h}:80" name a port; in "{sub:[a-z]+}.local" the colon comes before the
  // last "}" and does not.
  auto last_close = host_template.rfind('}');
  host->has_port = colon != std::string_view::npos &&
                   (last_close == std::string_view::npos || last_close < colon);
  routes_.push_back(Route{std::move(host), nullptr, std::make_unique<Router>(), 0});
  routes_by_host_ = true;
  // The sub-router lives in its own allocation, so this pointer stays good when `routes_` grows.
  return routes_.back().sub.get();
}

std::optional<RouteMatch> Router::Find(std::string_view host, std::string_view path) const {
  RouteMatch match;
  if (!Walk(host, path, &match.vars, match.target)) return std::nullopt;
  return match;
}

std::optional<std::size_t> Router::FindTarget(std::string_view host, std::string_view path) const {
  std::size_t target = 0;
  if (!Walk(host, path, nullptr, target)) return std::nullopt;
  return target;
}

// `target` and `vars` are written only when a route matches, so a failed descent into a sub-router
// leaves them untouched and the walk goes on with the next route.
bool Router::Walk(std::string_view host, std::string_view path, Vars* vars,
                  std::size_t& target) const {
  for (const auto& route : routes_) {
    Vars found;
    Vars* into = vars != nullptr ? &found : nullptr;
    if (route.host) {
      std::string_view compared = host;
      if (!route.host->has_port) {
        // Cuts the port, but not inside an IPv6 literal: "[::1]:80" becomes "[::1]", while "[::1]"
        // has a "]" after its last colon and stays whole.
        auto colon = compared.rfind(':');
        if (colon != std::string_view::npos &&
            compared.find(']', colon) == std::string_view::npos) {
          compared = compared.substr(0, colon);
        }
      }
      if (!MatchTemplate(*route.host, compared, into)) continue;
      // The sub-router gets the host with its port, since its own host templates may name one.
      if (route.sub) {
        // The inner route's variables first; the host's fill in names they lack.
        if (route.sub->Walk(host, path, vars, target)) {
          // insert() leaves existing keys alone, which is what lets the inner route's variables
          // win.
          if (vars != nullptr) vars->insert(found.begin(), found.end());
          return true;
        }
        continue;
      }
    }
    if (route.path && !MatchTemplate(*route.path, path, into)) continue;
    if (vars != nullptr) *vars = std::move(found);
    target = route.target;
    return true;
  }
  return false;
}

}  // namespace orv::gatewaylib::mux

namespace orv::gatewaylib::mux {

// A host route counts as one, whatever its sub-router holds.
std::size_t Router::size() const { return routes_.size(); }

}  // namespace orv::gatewaylib::mux
