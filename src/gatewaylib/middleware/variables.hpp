#pragma once
// Variables in URL-rewrite targets, header values, body templates and request-signature secrets:
//
//   $secret_conf.NAME     the node configuration's `secrets` entry
//   $secret_env.NAME      the environment variable ORV_SECRET_<NAME upper-cased>
//   $secret_vault.PATH    the Vault store (none is configured in this build: blank)
//   $secret_consul.PATH   the Consul store (none is configured in this build: blank)
//   $orv_context.NAME     the request's context variable
//   $orv_meta.NAME        the request's session's meta data (blank without a session)
//
// A variable without a value is replaced by nothing. Secret values go in as they are and are
// never logged; context and meta values, which come from the request and its caller, are
// query-escaped when the text is a URL. The text is read once, left to right: what a
// variable puts in is never read as another variable.
#include <map>
#include <string>
#include <string_view>

#include "gatewaylib/config/config.hpp"
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

struct VariableSources {
  const config::Config* conf = nullptr;              // null: no configuration secrets
  const std::map<std::string, Json>* context = nullptr;
  const Json* meta = nullptr;                        // the session's meta data, if any
};

// The sources of a request's variables.
VariableSources RequestVariables(const Exchange& x);

// The length of the variable `text` begins with (its prefix and a name of at least one
// character); 0 when it begins with none.
std::size_t VariableLength(std::string_view text);

// Whether `text` names a Vault or Consul value: replacing it then waits on that service.
bool ReadsSecretStores(std::string_view text);

// `text` with its variables replaced; `escape` for a URL.
std::string ReplaceOrvVariables(std::string_view text, const VariableSources& sources,
                                bool escape);

// A context or meta value as text: texts as they are, integers in decimal, other numbers in
// the shortest plain decimal that reads back to the same 32-bit float, lists joined by ","
// (a list of texts as it is, less one leading ","; other lists each value converted, the
// empty ones left out, the others query-escaped), form values (name to list of texts) as
// "name:v1,v2;name2:v3"; anything else empty (logged).
std::string ValToStr(const Json& value);

}  // namespace orv::gatewaylib::middleware
