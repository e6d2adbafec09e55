#pragma once
// A portal developer: an outside person with an account on one organisation's developer
// portal. One stored document per developer in "portal_developers"; every look-up by e-mail
// is scoped by the organisation.
//
// The JSON form (admin API answers, audit pictures) never holds the password hash nor the
// hashes of earlier passwords; the stored form holds both.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dashboard/portal/stored.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"
#include "platform/docstore/record_bson.hpp"

namespace orv::dashboard::portal {

using record::Time;

inline constexpr std::string_view kDevelopersCollection = "portal_developers";

// One OAuth client of a developer.
struct PortalDeveloperOAuthClient {
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientRedirectURI;
  std::string AppDescription;
  std::string UseCase;
  Time DateCreated;
};
// The secret is stored but never written to JSON: the developer's JSON form reaches admin
// answers, key-request answers and audit records.
ORV_RECORD(PortalDeveloperOAuthClient, (ClientID, "client_id"),
           (ClientSecret, "secret", JsonSkip()), (ClientRedirectURI, "redirect_uri"),
           (AppDescription, "app_description"), (UseCase, "use_case"),
           (DateCreated, "date_created"));

struct PortalDeveloper {
  ObjectId Id;
  std::string Email;     // the log-in name
  std::string Password;  // bcrypt hash
  Time DateCreated;
  bool InActive = false;  // an inactive developer cannot log in
  std::string OrgId;
  // Key id -> the policies the key applies.
  std::map<std::string, std::vector<std::string>> Keys;
  // The older form of the same relation: policy id -> key ids joined with ",".
  std::map<std::string, std::string> Subscriptions;
  std::map<std::string, std::string> Fields;  // sign-up field values by field name
  std::string Nonce;                          // pending single-sign-on nonce
  std::string SSOKey;                         // the identity broker's user identifier
  // Policy id -> the OAuth clients issued for it.
  std::map<std::string, std::vector<PortalDeveloperOAuthClient>> OauthClients;
  int PasswordMaxDays = 0;  // 0: no limit
  Time PasswordUpdated;
  std::vector<std::string> PWHistory;  // hashes of earlier passwords, oldest first
  Time LastLoginDate;

  // An empty record with an empty sign-up field map, created now.
  static PortalDeveloper New();

  // ---- stored-document interface --------------------------------------------------------
  void CalculateFields() {}
  std::string_view GetCollection() const { return kDevelopersCollection; }
  ObjectId GetId() const { return Id; }
  void SetId(ObjectId id) { Id = id; }
  const std::string& GetOrgId() const { return OrgId; }
  void SetOrgId(std::string org_id) { OrgId = std::move(org_id); }
  Status validate() const { return Ok(); }

  // ---- look-ups (each replaces the whole record; false when nothing was found) ---------

  // The developer of the organisation whose e-mail equals `email` apart from letter case.
  bool GetByEmail(std::string_view org_id, std::string_view email);
  // The developer with this id (24 hexadecimal digits) in any organisation. An unset password
  // time counts as now; older subscriptions are migrated to keys.
  bool GetById(std::string_view id);

  // Whether the record names the key: in Keys, or among the key ids of Subscriptions.
  bool HoldsKey(std::string_view key) const;

  // Builds Keys from Subscriptions when Keys is empty, and stores the record (a failed write
  // is not reported).
  void MigrateApiKeys();
  // MigrateApiKeys, then the JSON form.
  std::string MarshalJSON();

  // ---- password -------------------------------------------------------------------------

  // The bcrypt hash of the password and the password time; the record is unchanged on error.
  Status SetEncryptedPassword(std::string_view password);
  // None when the password produces the stored hash; otherwise why not.
  Status IsPasswordValid(std::string_view password) const;
  // With security.enforce_password_history > 0: refuses a password used before and
  // remembers the new one (in memory; the caller stores the record).
  bool CheckDeveloperPasswordHistory(std::string_view password);

  Status SetCreatedDate(std::optional<Time> when = std::nullopt);

  // ---- OAuth clients --------------------------------------------------------------------

  void RemoveOauthClient(std::string_view client_id, std::string_view policy_id);
  // Files the client (its id, secret and redirect address) under `policy_id`, after removing
  // it from the list of `previous_policy_id`.
  void UpdateOauthClient(const PortalDeveloperOAuthClient& client, std::string_view policy_id,
                         std::string_view previous_policy_id);
  // The client, the policy it is filed under, and whether it was found.
  std::tuple<PortalDeveloperOAuthClient, std::string, bool> GetOAuthClient(
      std::string_view client_id) const;

  // An independent copy of every field.
  PortalDeveloper Clone() const { return *this; }
};

ORV_RECORD(PortalDeveloper, (Id, "id", Bson("_id") | BsonOmitEmpty()), (Email, "email"),
           (Password, "password", JsonSkip()), (DateCreated, "date_created"),
           (InActive, "inactive"), (OrgId, "org_id"), (Keys, "keys"),
           (Subscriptions, "subscriptions"), (Fields, "fields"), (Nonce, "nonce"),
           (SSOKey, "sso_key"), (OauthClients, "oauth_clients", OmitEmpty() | BsonOmitEmpty()),
           (PasswordMaxDays, "password_max_days"), (PasswordUpdated, "password_updated"),
           (PWHistory, "PWHistory", JsonSkip()), (LastLoginDate, "last_login_date"));

// The non-empty key ids of one Subscriptions entry (ids joined with ",").
std::vector<std::string_view> SubscribedKeyIds(std::string_view joined);

// Applies security.user_password_max_days to the stored developer with this id and gives that
// developer's maximum password age in days.
int CheckDeveloperPWExpiryDuration(std::string_view developer_id);

// Developer quota of an organisation (an empty id is the superuser: no quota).
//
// Reserves a place for one more developer: raises the organisation's developer_count in one
// conditional store update that succeeds only while the count is below developer_quota (a
// quota of 5 admits five developers), so that racing sign-ups cannot pass the limit. False,
// with nothing changed, when the quota is reached. Without a quota (0) the count is raised
// and the place granted; an empty id or an organisation that cannot be read is granted a
// place without a count. A reservation whose developer is then not stored is given back with
// DecrementDeveloperCount.
bool ReserveDeveloperPlace(std::string_view org_id);
// Lowers the stored count by 1 unless it reads 0: a developer removed, or a reservation given
// back.
void DecrementDeveloperCount(std::string_view org_id);
// Sets every organisation's developer_count to the number of its stored developers. Run at
// start: a process that ended between a reservation and the developer's insert (or its
// giving back) left the count one too high.
void ReconcileDeveloperCounts();

// A search result; the caller pages it and sets Pages.
struct PortalDevelopers {
  std::vector<PortalDeveloper> Developers;
  int Pages = 0;

  // The developers whose e-mail contains `query` as literal text, any letter case, within the
  // organisation when `org_id` is not empty; in store order, unpaged. False for a query longer
  // than kMaxSearchText.
  bool Search(std::string_view org_id, std::string_view query);
};
ORV_RECORD(PortalDevelopers, (Developers, "developers"), (Pages, "pages"));

// The developers as the portal admin API reads them through PortalDBHandler.
struct PortalDeveloperList {
  using Item = PortalDeveloper;
  std::vector<PortalDeveloper> List;

  std::string_view GetCollection() const { return kDevelopersCollection; }
  std::vector<PortalDeveloper>& Items() { return List; }
};

}  // namespace orv::dashboard::portal

ORV_BSON_CODEC_ELSEWHERE(orv::dashboard::portal::PortalDeveloper)
