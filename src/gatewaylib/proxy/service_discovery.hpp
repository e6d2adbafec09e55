#pragma once
// Upstream hosts from a service registry's JSON answer, read by the paths of an API's
// service-discovery settings: where the host and the port are, whether the value is JSON
// nested in a string, whether the registry answers with a bare list, and whether all hosts or
// only the first are wanted.
//
//   ServiceDiscovery sd(definition.Proxy.ServiceDiscovery);
//   auto hosts = sd.Target(query_endpoint);        // fetch and read
//   auto same = sd.ProcessRawData(answer_text);    // read only
#include <optional>
#include <string>
#include <vector>

#include "gatewaylib/apidef/proxy.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::proxy {

// The member a bare JSON list is wrapped under so that paths can address it.
inline constexpr std::string_view kArrayName = "orv_array";

// The value at a "."-separated path; an array met on the way gives the remainder's values in
// every element, as an array (absent when none has it).
std::optional<record::Json> DecodeToNameSpace(std::string_view path, const record::Json& doc);
// The children of the value at the path: array elements in order, or object members.
std::vector<record::Json> DecodeToNameSpaceAsArray(std::string_view path, const record::Json& doc);

class ServiceDiscovery {
 public:
  explicit ServiceDiscovery(const apidef::ServiceDiscoveryConfiguration& settings);

  Result<std::vector<std::string>> Target(const std::string& service_url) const;
  Result<std::vector<std::string>> ProcessRawData(std::string_view raw) const;

  std::string Hostname(const record::Json& doc) const;
  std::string Object(const record::Json& doc) const;
  std::string NestedObject(const record::Json& doc) const;
  std::vector<std::string> SubObjectFromList(const record::Json& doc) const;

 private:
  std::string AddPortFromObject(std::string host, const record::Json& doc) const;

  bool is_nested_;
  bool is_target_list_;
  bool endpoint_returns_list_;
  bool port_separate_;
  std::string data_path_;
  std::string parent_path_;
  std::string port_path_;
  std::string target_path_;
};

}  // namespace orv::gatewaylib::proxy
