/*
 * Reads single keys from Consul over HTTP. The constructor turns the settings into three fixed
 * parts: a base URL, escaped query parameters and a request template with credentials, limits and
 * TLS files. Each Get copies the template, adds the key's URL, performs the request and unwraps
 * the Base64 value from the JSON list in the answer. NewConsul checks the client certificate
 * settings before it builds the store.
 */
#include "gatewaylib/storage/kv/consul_store.hpp"

#include <chrono>
#include <cstdlib>

#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::storage::kv {
namespace {

using record::Json;

// Bounds a whole read, while the limit below covers connecting alone.
constexpr std::chrono::seconds kConsulReadLimit{10};
constexpr std::chrono::seconds kConsulConnectLimit{5};

// A variable that is set but empty counts as unset and gives the fallback.
std::string FromEnvironment(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::move(fallback);
}

// Each "/"-separated part of the key escaped as a path segment.
std::string KeyPath(std::string_view key) {
  // Slashes stay as separators while the parts are escaped: "a b/c" becomes "a%20b/c". An empty
  // key gives an empty path, so the request goes to "/v1/kv/" itself.
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = key.find('/', start);
    // For the last part `slash` is npos, and substr cuts the oversized length down to what
    // remains.
    out += percent::PathSegmentEscape(key.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    start = slash + 1;
  }
}

class ConsulKeyValues final : public Store {
 public:
  explicit ConsulKeyValues(const config::ConsulConfig& s) {
    std::string address = s.Address.empty() ? FromEnvironment("CONSUL_HTTP_ADDR", "127.0.0.1:8500")
                                             : s.Address;
    std::string scheme = s.Scheme.empty() ? "http" : s.Scheme;
    // An address may carry its own scheme, as CONSUL_HTTP_ADDR often does.
    if (auto sep = address.find("://"); sep != std::string::npos) {
      scheme = address.substr(0, sep);
      address = address.substr(sep + 3);
    }
    base_ = scheme + "://" + address + "/v1/kv/";
    if (!s.Datacenter.empty()) query_.push_back("dc=" + percent::QueryEscape(s.Datacenter));
    if (s.WaitTime.count() > 0) {
      // Sent in milliseconds, so two seconds become "wait=2000ms"; a zero or negative time sends
      // no parameter.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.WaitTime).count();
      query_.push_back("wait=" + std::to_string(ms) + "ms");
    }
    std::string token = s.Token.empty() ? FromEnvironment("CONSUL_HTTP_TOKEN", "") : s.Token;
    if (!token.empty()) template_.headers.push_back({"X-Consul-Token", token});
    template_.basic_user = s.HttpAuth.Username;
    template_.basic_password = s.HttpAuth.Password;
    template_.timeout = kConsulReadLimit;
    template_.connect_timeout = kConsulConnectLimit;
    template_.tls_server_name = s.TLSConfig.Address;
    template_.ca_file = s.TLSConfig.CAFile;
    template_.ca_path = s.TLSConfig.CAPath;
    template_.client_cert_file = s.TLSConfig.CertFile;
    template_.client_key_file = s.TLSConfig.KeyFile;
    template_.insecure_skip_verify = s.TLSConfig.InsecureSkipVerify;
  }

  Result<std::string> Get(std::string_view key) const override {
    // A copy for each read keeps the template unchanged, so one key's URL never carries over into
    // the next request.
    platform::curl::HttpRequest request = template_;
    request.url = base_ + KeyPath(key);
    for (std::size_t i = 0; i < query_.size(); ++i) {
      // The first parameter follows "?" and later ones "&", as in "?dc=a&wait=2000ms". Values were
      // escaped in the constructor and must not be escaped again here.
      request.url += (i == 0 ? '?' : '&') + query_[i];
    }
    auto answer = platform::curl::Perform(request);
    if (!answer) return std::unexpected(answer.error());
    // Kept apart from other statuses, so callers can tell a missing key from a failing server.
    if (answer->status == 404) return std::unexpected(KeyNotFoundError());
    if (answer->status != 200) {
      return Fail("Unexpected response code: " + std::to_string(answer->status) + " (" +
                      answer->body + ")",
                  ErrorKind::kRemote);
    }
    // Text that does not parse is no array either, so the check below covers both cases.
    Json entries = record::ParseJsonOrDiscarded<Json>(answer->body);
    if (!entries.is_array()) {
      return Fail("consul: the answer for a key is not a list", ErrorKind::kProtocol);
    }
    if (entries.empty()) return std::unexpected(KeyNotFoundError());
    const Json& entry = entries.front();
    if (!entry.is_object()) return Fail("consul: malformed entry", ErrorKind::kProtocol);
    auto value = entry.find("Value");
    // A key stored without content has a null Value; that is a successful read of an empty string,
    // not a missing key.
    if (value == entry.end() || value->is_null()) return std::string();
    if (!value->is_string()) return Fail("consul: malformed entry value", ErrorKind::kProtocol);
    auto decoded = base64::StdDecode(value->get<std::string>());
    if (!decoded) return Fail("consul: entry value is not base64", ErrorKind::kProtocol);
    return std::move(*decoded);
  }

 private:
  std::string base_;
  std::vector<std::string> query_;
  platform::curl::HttpRequest template_;
};

}  // namespace

Result<std::unique_ptr<Store>> NewConsul(const config::ConsulConfig& settings) {
  // Compares two booleans, so exactly one file being set is refused, while both or neither pass.
  // Checking here reports the mistake when the store is made, not at the first read.
  if (!settings.TLSConfig.CertFile.empty() != !settings.TLSConfig.KeyFile.empty()) {
    return Fail("consul: a client certificate needs both cert_file and key_file",
                ErrorKind::kInvalidArgument);
  }
  return std::make_unique<ConsulKeyValues>(settings);
}

}  // namespace orv::gatewaylib::storage::kv
