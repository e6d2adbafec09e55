#pragma once
// The address of an error-reporting project (a DSN):
//   {scheme}://{public key}[:{secret key}]@{host}[:{port}]{path}/{project id}
// Reports go by POST to {scheme}://{host}[:{port}]{path}/api/{project id}/store/ with the keys
// in the "X-Sentry-Auth" header.
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::errorreport {

struct Dsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string secret_key;  // often absent
  std::string host;        // with the port when one is given
  std::string path;        // before the project id, without a trailing "/"
  std::string project_id;

  std::string StoreUrl() const;
  // The value of the "X-Sentry-Auth" header.
  std::string AuthHeader(std::string_view client) const;
};

// Errors never repeat the text: it holds a key.
Result<Dsn> ParseDsn(std::string_view text);

}  // namespace orv::platform::errorreport
