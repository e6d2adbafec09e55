#pragma once
// A read-only key store over an LDAP directory: a key's session is the JSON held in one
// attribute of the entry that a search for the key finds. Every other operation is a logged
// no-op (writes are dropped with a "READ ONLY" warning).
//
//   LDAPStorageHandler store;
//   if (auto loaded = store.LoadConfFromMeta(definition.AuthProvider.Meta); !loaded) ...;
//   store.Connect();                     // false: logged, and every search fails
//   auto session_json = store.GetKey(key);
//
// The key comes from the client: it enters the search filter escaped as an assertion value,
// so that it can only ever match itself.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/storage/handler.hpp"
#include "lib/record/json.hpp"
#include "platform/ldap/client.hpp"

namespace orv::gatewaylib::storage::ldap {

// What stands for the key in the search filter template.
inline constexpr std::string_view kKeyPlaceholder = "ORVKEYID";

// The search filter for the key: the template with its first placeholder replaced by the key
// escaped as a filter assertion value.
std::string KeySearchFilter(std::string_view search_string, std::string_view key);

class LDAPStorageHandler final : public Handler {
 public:
  std::string LDAPServer;
  std::uint16_t LDAPPort = 0;
  std::string BaseDN;
  std::vector<std::string> Attributes;  // fetched for the entry found; empty: all
  std::string SessionAttributeName;     // the attribute that holds the session JSON
  std::string SearchString;             // a filter in which kKeyPlaceholder stands for the key
  bool UseSSL = false;                  // LDAPS: TLS from the first byte
  bool StartTLS = false;                // a plain connection turned to TLS first

  // Fills the settings from an auth provider's meta map. Every entry is required with its
  // type: "ldap_server" (text), "ldap_port" (a number, its fraction cut, 1 to 65535),
  // "base_dn" (text), "attributes" (a list of texts), "session_attribute_name" (text),
  // "search_string" (text). Two may be left out: "ldap_use_ssl" and "ldap_start_tls" (true or
  // false), which ask for TLS; the server's certificate is then checked. The error names each
  // missing or mistyped entry; the settings are left as they were then.
  Status LoadConfFromMeta(const record::Json& meta);

  // Opens a connection to LDAPServer:LDAPPort (anonymous), over TLS when the settings ask.
  bool Connect() override;
  // The session JSON of the first entry found for the key: the first value of the first
  // attribute named SessionAttributeName (exactly) that has a value. Empty text when nothing
  // is found or the entry lacks that attribute; an error when the search fails (also while
  // not connected) or the entry came back without attributes.
  Result<std::string> GetKey(const std::string& key) override;

  void AddToSet(const std::string& key, const std::string& value) override;
  void AddToSortedSet(const std::string& key, const std::string& value, double score) override;
  void AppendToSet(const std::string& key, const std::string& value) override;
  void Decrement(const std::string& key) override;
  bool DeleteAllKeys() override;
  bool DeleteKey(const std::string& key) override;
  bool DeleteKeys(const std::vector<std::string>& keys) override;
  bool DeleteRawKey(const std::string& key) override;
  bool DeleteScanMatch(const std::string& pattern) override;
  Result<bool> Exists(const std::string& key) override;
  std::vector<std::string> GetAndDeleteSet(const std::string& key) override;
  Result<std::int64_t> GetExp(const std::string& key) override;
  std::string GetKeyPrefix() override;
  std::vector<std::string> GetKeys(const std::string& filter) override;
  std::map<std::string, std::string> GetKeysAndValues() override;
  std::map<std::string, std::string> GetKeysAndValuesWithFilter(const std::string& filter) override;
  Result<std::vector<std::string>> GetListRange(const std::string& key, std::int64_t from,
                                                std::int64_t to) override;
  Result<std::vector<std::string>> GetMultiKey(const std::vector<std::string>& keys) override;
  Result<std::string> GetRawKey(const std::string& key) override;
  WindowHits GetRollingWindow(const std::string& key, std::int64_t per, bool pipeline) override;
  Result<std::map<std::string, std::string>> GetSet(const std::string& key) override;
  Result<ScoredMembers> GetSortedSetRange(const std::string& key, const std::string& score_from,
                                          const std::string& score_to) override;
  // Always 999: counters kept here never count.
  std::int64_t IncrememntWithExpire(const std::string& key, std::int64_t expire) override;
  Status RemoveFromList(const std::string& key, const std::string& value) override;
  void RemoveFromSet(const std::string& key, const std::string& value) override;
  Status RemoveSortedSetRange(const std::string& key, const std::string& score_from,
                              const std::string& score_to) override;
  Status SetExp(const std::string& key, std::int64_t expire) override;
  Status SetKey(const std::string& key, const std::string& value,
                std::int64_t ttl_seconds) override;
  Status SetRawKey(const std::string& key, const std::string& value,
                   std::int64_t ttl_seconds) override;
  WindowHits SetRollingWindow(const std::string& key, std::int64_t per,
                              const std::string& value_override, bool pipeline) override;

 private:
  // Request tasks search at once; one directory connection serves one call at a time.
  std::mutex mu_;
  std::unique_ptr<platform::ldap::Connection> store_;
};

}  // namespace orv::gatewaylib::storage::ldap
