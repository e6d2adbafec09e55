#pragma once
// The client of the gateways' control API, through which keys, organisation keys, OAuth
// clients and certificates are read and changed. Every caller goes through the process-wide
// `Orv()`, which the start-up initialises from orv_api_config before anything uses it.
//
//   auto detail = Orv().GetKeyDetail({.KeyID = id, .APIID = api_id});
//   if (!detail.ok()) ... detail.error().message ...
//   auto created = Orv().CreateKey(session);   // Result<CreatedKey>
//
// Each operation is one request, never retried, answered within the client's time limits;
// GetKeyDetails sends its reads at once.
// A status of 400 or more is a failure; failures come back in one of two styles, the
// gateway's own "message" or a fixed text of the operation.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/keys/certificate_meta.hpp"
#include "dashboard/keys/oauth_client_record.hpp"
#include "dashboard/keys/session_state.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/nullable.hpp"

namespace orv::dashboard::keys {

// A key list as the gateway returns it.
struct AllKeys {
  record::NullableList<std::string> ApiKeys;
};
ORV_RECORD(AllKeys, (ApiKeys, "keys"));

// Names a key in a call.
struct KeyOptions {
  std::string KeyID;  // the key, its hash or a basic-auth user name; goes into the path
  std::string APIID;
  std::string OrgID;
  bool HashKeys = false;       // KeyID is a key hash
  bool IsKeyUsername = false;  // KeyID is a basic-auth user name
  bool AutoGuess = false;      // for the callers' own lookup; never sent

  // "api_id" always, "hashed", "org_id" and "username" when set, in that order.
  std::string Encode() const;
};

// What a key creation gives back.
struct CreatedKey {
  std::string Key;
  std::string KeyHash;  // empty when the gateway does not hash keys
};

// A result that accompanies its failure: on failure `value` holds what was decoded before the
// decoding failed (or an empty value) and `status` the error.
template <class T>
struct Partial {
  T value{};
  Status status;
  bool ok() const { return status.has_value(); }
  const Error& error() const { return status.error(); }
};

// One certificate of GetCertificates; empty where the gateway holds no certificate of that id.
using CertificateEntry = std::optional<CertificateMeta>;

class OrvGateway {
 public:
  virtual ~OrvGateway() = default;

  virtual Result<std::string> AddBasicAuthKey(std::string_view user_name,
                                              const SessionState& session) = 0;
  virtual Result<std::string> CreateCertificate(std::string_view pem, std::string_view org_id) = 0;
  virtual Result<CreatedKey> CreateCustomKey(std::string_view key_id,
                                             const SessionState& session) = 0;
  virtual Result<CreatedKey> CreateKey(const SessionState& session) = 0;
  virtual Result<std::string> CreateNewApp(const NewClientRequest& request) = 0;
  virtual Result<std::string> CreateOrgKey(const SessionState& session) = 0;
  virtual Result<std::string> DeleteCertificate(std::string_view cert_id) = 0;
  virtual Status DeleteKey(const KeyOptions& options) = 0;
  virtual Status DeleteOAuthApp(std::string_view api_id, std::string_view client_id) = 0;
  virtual Status DeleteOrgKey(const KeyOptions& options) = 0;
  virtual Result<std::string> GetApisByOAuthApp(std::string_view client_id,
                                                std::string_view org_id) = 0;
  virtual Result<std::string> GetCertificate(std::string_view cert_id) = 0;
  virtual Result<std::vector<CertificateEntry>> GetCertificates(
      std::string_view org_id, const std::vector<std::string>& cert_ids) = 0;
  virtual Result<std::vector<std::string>> GetCertificatesIDs(std::string_view org_id) = 0;
  virtual Partial<SessionState> GetKeyDetail(const KeyOptions& options) = 0;
  // GetKeyDetail of each, in the same order; this form asks one after another.
  virtual std::vector<Partial<SessionState>> GetKeyDetails(std::span<const KeyOptions> options);
  virtual Partial<AllKeys> GetKeys(std::string_view filter, std::string_view api_id) = 0;
  virtual Result<std::string> GetOAuthApp(std::string_view api_id, std::string_view client_id) = 0;
  virtual Result<std::string> GetOAuthAppTokens(std::string_view api_id,
                                                std::string_view client_id) = 0;
  virtual Result<std::string> GetOAuthApps(std::string_view api_id) = 0;
  virtual Partial<SessionState> GetOrgKeyDetail(const KeyOptions& options) = 0;
  virtual Partial<AllKeys> GetOrgKeyList() = 0;
  // Copies orv_api_config from the current configuration.
  virtual void Init() = 0;
  virtual Partial<SessionState> PreviewKey(const SessionState& session) = 0;
  virtual Result<std::string> RevokeAllTokens(std::string_view client_id,
                                              std::string_view client_secret,
                                              std::string_view org_id) = 0;
  virtual Result<std::string> RevokeOauthToken(std::string_view client_id, std::string_view token,
                                               std::string_view token_type_hint,
                                               std::string_view org_id) = 0;
  virtual Result<std::string> UpdateApp(std::string_view api_id, std::string_view client_id,
                                        const NewClientRequest& request) = 0;
  virtual Status UpdateKey(const KeyOptions& options, const SessionState& session,
                           std::string_view suppress_reset) = 0;
  virtual Status UpdateOrgKey(const KeyOptions& options, const SessionState& session,
                              std::string_view reset_quota) = 0;
  // A list that is not set is sent as null.
  virtual Status UpdatePolicies(std::string_view key_id,
                                const record::NullableList<std::string>& policy_ids) = 0;
};

// The process-wide client.
OrvGateway& Orv();

}  // namespace orv::dashboard::keys
