#include "gatewaylib/proxy/service_discovery.hpp"

#include <cmath>

#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::proxy {
namespace {

using Json = record::Json;

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    auto dot = path.find('.', at);
    parts.emplace_back(path.substr(at, dot == std::string_view::npos ? std::string_view::npos
                                                                     : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

std::optional<Json> Walk(const Json& value, const std::vector<std::string>& parts, std::size_t i) {
  if (i == parts.size()) return value;
  if (value.is_array()) {
    Json found = Json::array();
    for (const auto& element : value) {
      if (auto v = Walk(element, parts, i)) found.push_back(std::move(*v));
    }
    if (found.empty()) return std::nullopt;
    return found;
  }
  if (value.is_object()) {
    auto member = value.find(parts[i]);
    if (member == value.end()) return std::nullopt;
    return Walk(*member, parts, i + 1);
  }
  return std::nullopt;
}

Json Parse(std::string_view text, bool* ok) {
  auto parsed = record::ParseJsonOrDiscarded(text);
  *ok = !parsed.is_discarded();
  if (!*ok) log::Get().Error("Failed to parse service discovery data");
  return *ok ? parsed : Json();
}

Json WrapList(std::string_view list, bool* ok) {
  std::string wrapped = "{\"" + std::string(kArrayName) + "\":" + std::string(list) + "}";
  return Parse(wrapped, ok);
}

}  // namespace

std::optional<Json> DecodeToNameSpace(std::string_view path, const Json& doc) {
  log::Get().Debug("Namespace: " + std::string(path));
  return Walk(doc, SplitPath(path), 0);
}

std::vector<Json> DecodeToNameSpaceAsArray(std::string_view path, const Json& doc) {
  log::Get().Debug("Array Namespace: " + std::string(path));
  auto value = DecodeToNameSpace(path, doc);
  std::vector<Json> children;
  if (!value) return children;
  if (value->is_array() || value->is_object()) {
    for (const auto& child : *value) children.push_back(child);
  }
  return children;
}

ServiceDiscovery::ServiceDiscovery(const apidef::ServiceDiscoveryConfiguration& s)
    : is_nested_(s.UseNestedQuery),
      is_target_list_(s.UseTargetList),
      endpoint_returns_list_(s.EndpointReturnsList),
      port_separate_(!s.PortDataPath.empty()),
      data_path_(s.DataPath),
      parent_path_(s.ParentDataPath),
      port_path_(s.PortDataPath),
      target_path_(s.TargetPath) {}

std::string ServiceDiscovery::AddPortFromObject(std::string host, const Json& doc) const {
  if (!port_separate_) return host;
  auto port = DecodeToNameSpace(port_path_, doc);
  std::string text;
  if (port && port->is_array()) {
    port = port->empty() ? std::nullopt : std::optional<Json>((*port)[0]);
  }
  if (port && port->is_string()) {
    text = port->get<std::string>();
  } else if (port && port->is_number()) {
    text = std::to_string(static_cast<long long>(std::trunc(port->get<double>())));
  }
  return host + ":" + text;
}

std::string ServiceDiscovery::Object(const Json& doc) const {
  auto host = DecodeToNameSpace(data_path_, doc);
  if (!host || !host->is_string()) {
    log::Get().Warning("Get Object: hostname is not a string");
    return {};
  }
  return AddPortFromObject(host->get<std::string>(), doc);
}

std::string ServiceDiscovery::NestedObject(const Json& doc) const {
  auto parent = DecodeToNameSpace(parent_path_, doc);
  if (!parent || !parent->is_string()) {
    log::Get().Debug("Get Nested Object: parentData is not a string");
    return {};
  }
  bool ok = false;
  Json nested = Parse(parent->get<std::string>(), &ok);
  return Object(nested);
}

std::string ServiceDiscovery::Hostname(const Json& doc) const {
  return is_nested_ ? NestedObject(doc) : Object(doc);
}

std::vector<std::string> ServiceDiscovery::SubObjectFromList(const Json& doc) const {
  std::vector<std::string> hosts;
  std::vector<Json> set;
  if (endpoint_returns_list_) {
    set = DecodeToNameSpaceAsArray(kArrayName, doc);
  } else if (is_nested_) {
    auto parent = DecodeToNameSpace(parent_path_, doc);
    if (!parent || !parent->is_string()) {
      log::Get().Debug("parentData is not a string");
      return hosts;
    }
    std::string text = parent->get<std::string>();
    if (text.starts_with("[")) {
      log::Get().Debug("Yup, it's a list");
      bool ok = false;
      Json wrapped = WrapList(text, &ok);
      for (const auto& child : DecodeToNameSpaceAsArray(kArrayName, wrapped)) {
        hosts.push_back(Object(child) + target_path_);
      }
      return hosts;
    }
    log::Get().Debug("Not a list");
    set = DecodeToNameSpaceAsArray(data_path_, doc);
  } else if (!parent_path_.empty()) {
    set = DecodeToNameSpaceAsArray(parent_path_, doc);
  }
  for (const auto& member : set) hosts.push_back(Hostname(member) + target_path_);
  return hosts;
}

Result<std::vector<std::string>> ServiceDiscovery::ProcessRawData(std::string_view raw) const {
  log::Get().Debug("Parsing raw data: " + std::string(raw));
  std::vector<std::string> hosts;
  bool ok = false;
  if (endpoint_returns_list_) {
    Json doc = WrapList(raw, &ok);
    if (!ok) {
      log::Get().Error("Parse object failed: invalid JSON");
      return Fail("service discovery answer is not a JSON list");
    }
    auto list = SubObjectFromList(doc);
    if (is_target_list_) return list;
    hosts.push_back(list.empty() ? std::string() : list.front());
    return hosts;
  }
  Json doc = Parse(raw, &ok);
  if (is_target_list_) {
    log::Get().Debug("It's a target list - getting sub object from list");
    return SubObjectFromList(doc);
  }
  hosts.push_back(Hostname(doc) + target_path_);
  return hosts;
}

Result<std::vector<std::string>> ServiceDiscovery::Target(const std::string& service_url) const {
  log::Get().Debug("Getting " + service_url);
  platform::curl::HttpRequest request;
  request.url = service_url;
  auto response = platform::curl::Perform(request);
  if (!response) return std::unexpected(response.error());
  return ProcessRawData(response->body);
}

}  // namespace orv::gatewaylib::proxy
