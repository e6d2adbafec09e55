#pragma once
// A router of request paths and hosts by templates, tried in registration order:
//
//   mux::Router root;
//   root.Path("/users/{id:[0-9]+}", 0);           // whole path; "id" must be digits
//   root.PathPrefix("/files/{rest:.*}", 1);       // "{rest:.*}" takes the remainder
//   root.PathPrefix("/api{_:/?}", 2);             // "/api" and "/api/..."
//   auto& site = *root.Host("{sub}.example.com"); // host templates: sub-routers
//   site.PathPrefix("/", 3);
//   auto found = root.Find("a.example.com:8080", "/x");   // target 3, vars {"sub": "a"}
//
// A variable is "{name}" (path: one segment, "[^/]+"; host: one label, "[^.]+") or
// "{name:pattern}" with an RE2 pattern. Hosts compare without their port unless the template
// names one. Targets are the caller's numbers.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace re2 {
class RE2;
}

namespace orv::gatewaylib::mux {

using Vars = std::map<std::string, std::string>;

struct RouteMatch {
  std::size_t target = 0;
  Vars vars;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // The whole path must match the template.
  Status Path(std::string_view path_template, std::size_t target);
  // The path must begin with a match of the template.
  Status PathPrefix(std::string_view prefix_template, std::size_t target);
  // A sub-router tried, in this router's order, for requests whose host matches.
  Result<Router*> Host(std::string_view host_template);

  // The first route, in registration order, that matches; nullopt when none does.
  std::optional<RouteMatch> Find(std::string_view host, std::string_view path) const;
  // The same route's target alone, for a caller that reads no variables: nothing is captured.
  std::optional<std::size_t> FindTarget(std::string_view host, std::string_view path) const;

  std::size_t size() const;
  // Whether any route has a host template: otherwise the host is never read.
  bool RoutesByHost() const { return routes_by_host_; }

 private:
  struct Template;
  struct Route;
  static Result<std::shared_ptr<const Template>> Compile(std::string_view text,
                                                         std::string_view default_pattern,
                                                         bool whole);
  // Variables are captured into `vars` unless it is null.
  static bool MatchTemplate(const Template& t, std::string_view text, Vars* vars);
  // The first matching route's target and, unless `vars` is null, its variables.
  bool Walk(std::string_view host, std::string_view path, Vars* vars, std::size_t& target) const;

  std::vector<Route> routes_;
  bool routes_by_host_ = false;
};

}  // namespace orv::gatewaylib::mux
