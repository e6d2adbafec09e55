#pragma once
// OrvApi: the control-API client over HTTP(S), the one implementation of OrvGateway.
//
//   OrvApi api;            // all settings empty
//   api.Init();            // Host, Port and Secret from orv_api_config
//   auto keys = api.GetKeys("", "a1");   // GET <Host>:<Port>/orv/keys/?api_id=a1
//
// Addresses are Host + ":" + Port + "/orv/" + the operation's path; ids and values the caller
// gives are percent-encoded where they are placed, so a key id cannot add path segments or
// query members. The secret goes in "X-Orv-Authorization" and is never logged.
#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/keys/gateway_client_log.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::dashboard::keys {

// A gateway that accepts a call and never answers must not hold the caller for ever.
inline constexpr std::chrono::seconds kGatewayConnectTimeout{10};
inline constexpr std::chrono::seconds kGatewayTimeout{60};

struct GatewayLimits {
  std::chrono::milliseconds connect = kGatewayConnectTimeout;
  std::chrono::milliseconds total = kGatewayTimeout;
};

class OrvApi final : public OrvGateway {
 public:
  explicit OrvApi(GatewayLimits limits = {}) : limits_(limits) {}

  std::string Host;  // with its scheme, used as written
  std::string Port;
  std::string Secret;  // sent with every call

  // Host + ":" + Port + "/orv/" + path.
  std::string ConstructEndpoint(std::string_view path) const;

  Result<std::string> AddBasicAuthKey(std::string_view user_name,
                                      const SessionState& session) override;
  Result<std::string> CreateCertificate(std::string_view pem, std::string_view org_id) override;
  Result<CreatedKey> CreateCustomKey(std::string_view key_id, const SessionState& session) override;
  Result<CreatedKey> CreateKey(const SessionState& session) override;
  Result<std::string> CreateNewApp(const NewClientRequest& request) override;
  Result<std::string> CreateOrgKey(const SessionState& session) override;
  Result<std::string> DeleteCertificate(std::string_view cert_id) override;
  Status DeleteKey(const KeyOptions& options) override;
  Status DeleteOAuthApp(std::string_view api_id, std::string_view client_id) override;
  Status DeleteOrgKey(const KeyOptions& options) override;
  Result<std::string> GetApisByOAuthApp(std::string_view client_id,
                                        std::string_view org_id) override;
  Result<std::string> GetCertificate(std::string_view cert_id) override;
  Result<std::vector<CertificateEntry>> GetCertificates(
      std::string_view org_id, const std::vector<std::string>& cert_ids) override;
  Result<std::vector<std::string>> GetCertificatesIDs(std::string_view org_id) override;
  Partial<SessionState> GetKeyDetail(const KeyOptions& options) override;
  // The reads go out at once, over connections the calling thread keeps open between calls.
  std::vector<Partial<SessionState>> GetKeyDetails(std::span<const KeyOptions> options) override;
  Partial<AllKeys> GetKeys(std::string_view filter, std::string_view api_id) override;
  Result<std::string> GetOAuthApp(std::string_view api_id, std::string_view client_id) override;
  Result<std::string> GetOAuthAppTokens(std::string_view api_id,
                                        std::string_view client_id) override;
  Result<std::string> GetOAuthApps(std::string_view api_id) override;
  Partial<SessionState> GetOrgKeyDetail(const KeyOptions& options) override;
  Partial<AllKeys> GetOrgKeyList() override;
  void Init() override;
  Partial<SessionState> PreviewKey(const SessionState& session) override;
  Result<std::string> RevokeAllTokens(std::string_view client_id, std::string_view client_secret,
                                      std::string_view org_id) override;
  Result<std::string> RevokeOauthToken(std::string_view client_id, std::string_view token,
                                       std::string_view token_type_hint,
                                       std::string_view org_id) override;
  Result<std::string> UpdateApp(std::string_view api_id, std::string_view client_id,
                                const NewClientRequest& request) override;
  Status UpdateKey(const KeyOptions& options, const SessionState& session,
                   std::string_view suppress_reset) override;
  Status UpdateOrgKey(const KeyOptions& options, const SessionState& session,
                      std::string_view reset_quota) override;
  Status UpdatePolicies(std::string_view key_id,
                        const record::NullableList<std::string>& policy_ids) override;

 private:
  // One request: the path below "/orv/" (already encoded) and the query without "?".
  struct Call {
    std::string_view method;
    std::string path;
    std::string query;
    std::string body;
    bool form = false;  // the body is a form (else JSON or a certificate: no Content-Type)
  };
  struct Reply {
    long status = 0;
    std::string body;
  };
  enum class Stage { kBuild, kTransport, kRead };
  struct CallFailure {
    Stage stage;
    Error error;
  };
  std::expected<platform::curl::HttpRequest, CallFailure> RequestOf(const Call& call) const;
  static std::expected<Reply, CallFailure> ReplyOf(Result<platform::curl::HttpResponse> response);
  std::expected<Reply, CallFailure> Send(const Call& call) const;
  // The calls sent at once (see platform::curl::PerformAll); the replies in their order.
  std::vector<std::expected<Reply, CallFailure>> SendAll(std::span<const Call> calls) const;

  // The plain style: a transport failure is logged as `transport_line` with the error and
  // returned as it is; a failure status logs the reply and gives `status_words`.
  // `not_found_words`, when given, is the error of a 404 (nothing logged).
  Result<Reply> SendPlain(const Call& call, const TransportLine& transport_line,
                          std::string_view status_words = "unexpected HTTP status code",
                          std::string_view not_found_words = {}) const;
  // SendPlain's answer to a reply already received.
  static Result<Reply> PlainAnswer(std::expected<Reply, CallFailure> reply,
                                   const TransportLine& transport_line,
                                   std::string_view status_words,
                                   std::string_view not_found_words);
  // GetKeyDetail's call and its answer to the call's reply.
  static Call KeyDetailCall(const KeyOptions& options);
  static Partial<SessionState> KeyDetailOf(std::expected<Reply, CallFailure> reply);
  // The message style: every failure is one logged error; a failure status gives the
  // gateway's "message".
  Result<Reply> SendMessage(const Call& call, std::string_view transport_prefix,
                            std::string_view unreadable = "Something went wrong") const;

  GatewayLimits limits_;
};

}  // namespace orv::dashboard::keys
