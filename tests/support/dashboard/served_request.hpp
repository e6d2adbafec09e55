#pragma once
// Tests that call the served routes in-process: a request as a local client sends it.
#include <string>
#include <utility>
#include <vector>

#include "platform/http/message/message.hpp"

namespace orv::dashboard::web::testing {

// `target` is path and query; every header is added as given, after "Host: localhost".
inline platform::http::Request ServedRequest(
    std::string method, const std::string& target, std::string body,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  platform::http::Request req;
  req.method = std::move(method);
  req.target = target;
  auto q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  req.headers.Set("Host", "localhost");
  for (const auto& [name, value] : headers) req.headers.Add(name, value);
  req.body = std::move(body);
  req.remote_addr = "127.0.0.1:5555";
  return req;
}

}  // namespace orv::dashboard::web::testing
