#pragma once
// A key as this server handles it. Keys live in the gateways: the server holds one only for
// the length of an operation, reading, showing or changing its session through the gateway
// client `Orv()`, and tells the rest of the server about every change ("key_event", or
// "hashed_key_event" when the key was named by its hash).
//
//   KeyData key;
//   if (!key.GetDetail({.KeyID = id, .OrgID = org})) ...;   // logged
//   key.Data.Rate = 10;
//   key.Update("", false, false, false);
//
// With allow_explicit_policy_id on, the gateways know a policy by its explicit id and the web
// client by its object id; reads and writes map between the two.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/keys/gateway_client.hpp"
#include "dashboard/keys/session_state.hpp"
#include "dashboard/users/schema_model.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::keys {

struct KeyData {
  users::SchemaModel ApiModel;  // always {}; the handler checked the body it came from
  std::string KeyId;            // the key, or a basic-auth user name
  SessionState Data;
  std::string KeyHash;

  // Reads the key's session from the gateway into Data (also what a failed read returned).
  // False on failure, logged unless the options' AutoGuess is set.
  bool GetDetail(const KeyOptions& options);
  // GetDetail with the gateway's answer already read.
  bool TakeDetail(const KeyOptions& options, Partial<SessionState> detail);

  // After reading: explicit policy ids become the object ids of the stored policies, all in
  // apply_policies.
  void FixPolicyRead();
  // Before writing: an apply_policy_id naming a stored policy by object id becomes that
  // policy's explicit id, when it has one.
  void FixPolicyWrite();

  // A new key made by the gateway; read back, then "key_event" "create".
  Status Create();
  // The same with KeyId as the wanted key id.
  Status CreateCustom();
  // Create without the read-back.
  Status Add();
  // What the gateway would make of Data (into Data); nothing is stored.
  Status Preview();
  // A basic-auth key for the user name; no event. "user is empty" without a name.
  Status AddBasicAuth(std::string_view user_name);
  // Writes Data to the key named by KeyId (by KeyHash when KeyId is empty and `hashed`).
  // Refused by hash while enable_update_key_by_hash is off, unless `force_hashed`.
  bool Update(std::string_view suppress_reset, bool hashed, bool force_hashed,
              bool id_is_user_name);
  // Replaces the policies a key applies (object ids, mapped to explicit ids when those are on).
  bool UpdatePolicies(std::string_view key_id, const std::vector<std::string>& policy_ids);
  // Deletes the key; "delete" event with the portal developer owning it, when known. Refused
  // by hash while enable_delete_key_by_hash is off, unless `force_hashed`.
  bool Delete(KeyOptions options, bool force_hashed);
  // None with ownership off, without access rights, or when the user owns one of the APIs;
  // else "Do not have access to any of policy APIs".
  Status IsOwner(const users::User& user) const;
};

ORV_RECORD(KeyData, (ApiModel, "api_model"), (KeyId, "key_id", OmitEmpty()), (Data, "data"),
           (KeyHash, "key_hash", OmitEmpty()));

// GetDetail of each key, the reads sent to the gateway at once; in the same order, none where
// GetDetail would have failed (logged as it logs).
std::vector<std::optional<KeyData>> GetKeyDetails(std::span<const KeyOptions> options);

// The key's digest when hash_keys is on, else the key itself.
std::string GetHash(std::string_view key_id);

// The portal developer named by the session's meta_data ("orv_developer_id"), or empty.
std::string DeveloperOfKey(const SessionState& session);

// One page of key ids.
struct Keys {
  AllKeys Data;
  std::int64_t Pages = 0;

  // The gateway's keys of the organisation (`filter`; all when empty) and API (when not
  // empty). False on failure (logged).
  bool GetKeys(std::string_view filter, std::string_view api_id);
  // The same, keeping only the ids that contain `query`.
  bool SearchKeys(std::string_view filter, std::string_view query, std::string_view api_id);
};
ORV_RECORD(Keys, (Data, "data"), (Pages, "pages"));

// One page of keys with their sessions, newest first.
struct KeysDetailed {
  std::vector<KeyData> Keys;
  std::int64_t Pages = 0;

  // Newest date_created first; keys without one come last. Not stable.
  void Sort();
};
ORV_RECORD(KeysDetailed, (Keys, "keys"), (Pages, "pages"));

}  // namespace orv::dashboard::keys
