/*
 * Reads one secret field per call from Vault over HTTP. NewVault refuses settings without a token,
 * then builds an engine whose constructor settles the address, retry count and request template
 * once. Each Get turns its key into a path and a field through LocateVaultKey, sends a copy of the
 * template, repeats it on failures worth retrying and takes the field out of the JSON body. The
 * engine's members stay unchanged after construction, so concurrent calls to Get share no mutable
 * state here.
 */
#include "gatewaylib/storage/kv/vault_store.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::storage::kv {
namespace {

using record::Json;

constexpr int kDefaultRetries = 2;
constexpr std::chrono::seconds kDefaultReadLimit{60};
constexpr std::chrono::seconds kVaultConnectLimit{10};

// Empty parts are kept: "a..b" gives "a", "" and "b", and empty text gives one empty part, so
// front() is valid on every result. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string ApiError(const std::string& url, const platform::curl::HttpResponse& answer) {
  std::string text = "Error making API request. URL: GET " + url +
                     " Code: " + std::to_string(answer.status) + ".";
  Json body = record::ParseJsonOrDiscarded<Json>(answer.body);
  if (body.is_object() && body.contains("errors") && body["errors"].is_array()) {
    text += " Errors:";
    for (const Json& e : body["errors"]) {
      if (e.is_string()) text += " * " + e.get<std::string>();
    }
  }
  return text;
}

// No answer, a 5xx or a 412 is tried again; other statuses, 404 among them, are final at once.
bool WorthRetrying(const Result<platform::curl::HttpResponse>& answer) {
  return !answer || answer->status >= 500 || answer->status == 412;
}

class VaultSecretEngine final : public Store {
 public:
  VaultSecretEngine(const config::VaultConfig& s, bool kv_v2) : kv_v2_(kv_v2) {
    std::string address = s.Address;
    if (address.empty()) {
      const char* env = std::getenv("VAULT_ADDR");
      address = env && *env ? env : "https://127.0.0.1:8200";
    }
    // Requests go through the agent when there is one.
    if (!s.AgentAddress.empty()) address = s.AgentAddress;
    while (address.ends_with('/')) address.pop_back();
    base_ = address + "/v1/";
    retries_ = s.MaxRetries > 0 ? s.MaxRetries : kDefaultRetries;
    template_.timeout =
        s.Timeout.count() > 0
            ? std::chrono::duration_cast<std::chrono::milliseconds>(s.Timeout)
            : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultReadLimit);
    template_.connect_timeout = kVaultConnectLimit;
    template_.headers.push_back({"X-Vault-Token", s.Token});
  }

  Result<std::string> Get(std::string_view key) const override {
    auto where = LocateVaultKey(key, kv_v2_);
    if (!where) return std::unexpected(where.error());
    platform::curl::HttpRequest request = template_;
    request.url = base_ + where->path;
    auto answer = platform::curl::Perform(request);
    // The first request went out above, so 2 retries mean at most 3 requests, sent without a pause
    // between them.
    for (int attempt = 0; attempt < retries_ && WorthRetrying(answer); ++attempt) {
      answer = platform::curl::Perform(request);
    }
    if (!answer) return std::unexpected(answer.error());
    // Tested before the range check: 404 is an ordinary miss rather than a remote failure, and 204
    // brings no body to read.
    if (answer->status == 404 || answer->status == 204) {
      return std::unexpected(KeyNotFoundError());
    }
    if (answer->status < 200 || answer->status >= 300) {
      return Fail(ApiError(request.url, *answer), ErrorKind::kRemote);
    }
    Json secret = record::ParseJsonOrDiscarded<Json>(answer->body);
    if (!secret.is_object()) return std::unexpected(KeyNotFoundError());
    auto data = secret.find("data");
    if (data == secret.end() || !data->is_object()) return std::unexpected(KeyNotFoundError());
    const Json* fields = &*data;
    // Version 2 wraps the fields once more: {"data":{"data":{"pass":"x"}}} against
    // {"data":{"pass":"x"}} in version 1.
    if (kv_v2_) {
      auto inner = data->find("data");
      if (inner == data->end() || !inner->is_object()) return std::unexpected(KeyNotFoundError());
      fields = &*inner;
    }
    auto field = fields->find(where->field);
    if (field == fields->end() || !field->is_string()) return std::unexpected(KeyNotFoundError());
    return field->get<std::string>();
  }

 private:
  bool kv_v2_;
  std::string base_;
  int retries_ = kDefaultRetries;
  platform::curl::HttpRequest template_;
};

}  // namespace

Result<VaultLocation> LocateVaultKey(std::string_view key, bool kv_v2) {
  std::string full(key);
  if (kv_v2) {
    auto parts = Split(key, '/');
    full = std::string(parts.front()) + "/data";
    for (std::size_t i = 1; i < parts.size(); ++i) {
      full += '/';
      full += parts[i];
    }
  }
  // The whole path is split, so a dot in any segment counts: "mount/app.v1/db.pass" gives three
  // parts and is refused.
  auto halves = Split(full, '.');
  if (halves.size() != 2) return Fail(std::string(kVaultKeyForm), ErrorKind::kInvalidArgument);
  return VaultLocation{.path = std::string(halves[0]), .field = std::string(halves[1])};
}

Result<std::unique_ptr<Store>> NewVault(const config::VaultConfig& settings) {
  if (settings.Token.empty()) {
    return Fail(std::string(kVaultNeedsToken), ErrorKind::kInvalidArgument);
  }
  return std::make_unique<VaultSecretEngine>(settings, settings.KVVersion != 1);
}

}  // namespace orv::gatewaylib::storage::kv
