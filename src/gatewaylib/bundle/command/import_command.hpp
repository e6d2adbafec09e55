#pragma once
// The import command: an API description (Swagger 2.0, API Blueprint, WSDL 1.1) becomes a new
// API definition, or a new version of an existing one, printed as JSON.
//
//   ImportInputs in{.input = "petstore.json", .swagger_mode = true, .create_api = true,
//                   .org_id = "org", .upstream_target = "http://up"};
//   auto printed = RunImport(in);   // the definition's text, or the message to end with
#include <map>
#include <string>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::bundle {

struct ImportInputs {
  std::string input;
  bool swagger_mode = false;
  bool blueprint_mode = false;
  bool wsdl_mode = false;
  std::string port_names;  // WSDL: "service:port,service:port"
  bool create_api = false;
  std::string org_id;
  std::string upstream_target;
  bool as_mock = false;
  std::string for_api;     // the definition file a version is added to
  std::string as_version;  // the version's name
};

// The first mode set runs (Swagger, then API Blueprint, then WSDL); "Unknown mode" with none.
// The result is what goes to standard output: the definition indented by four blanks, an empty
// top-level id left out.
Result<std::string> RunImport(const ImportInputs& in);

// "a:p1,b:p2,a:p3" gives {a: p3, b: p2}; a pair without ":" is refused.
Result<std::map<std::string, std::string>> ProcessPortNames(const std::string& port_names);

}  // namespace orv::gatewaylib::bundle
