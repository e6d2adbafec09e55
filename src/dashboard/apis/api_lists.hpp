#pragma once
// The lists the server reads from "orv_apis": an organisation's definitions (searched, sorted
// and filtered by ownership), the reduced list, the live list of the gateway nodes, the
// definitions that need authentication, name search, category groups and the version list;
// and the filters the list answers apply.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard/apis/api_definition.hpp"
#include "dashboard/users/user.hpp"
#include "lib/errors/error.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::apis {

// Longest search text taken; a longer one is cut there.
inline constexpr std::size_t kMaxSearchLength = 256;

// The part [start, end) of a list of `count` entries that an answer shows.
struct ListSlice {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

struct ListedApi;

struct ApiDefinitions {
  std::vector<ApiDefinition> Apis;
  std::int64_t Pages = 0;
  bool TransformForGraphql = false;  // in memory only

  // The organisation's definitions (all, when org_id is empty), the name search `query`
  // applied, sorted by `sort_criteria` ("name", "-name", "created_at", "-created_at"; anything
  // else: newest first) and, with an owner, only those the owner may act on.
  Status GetOrgApis(const users::User* owner, std::string_view org_id,
                    std::string_view sort_criteria, std::string_view query);
  // One page of what GetOrgApis lists: `slice` is told how many definitions the list holds
  // and answers the part to keep. The list is chosen and ordered on a few members of each
  // definition; only the kept part is read whole and decoded.
  // With `keep`, only the definitions it accepts are listed (the filters of the list answer,
  // on the listed entries).
  Status GetOrgApisPage(const users::User* owner, std::string_view org_id,
                        std::string_view sort_criteria, std::string_view query,
                        const std::function<ListSlice(std::int64_t count)>& slice,
                        const std::function<bool(const ListedApi&)>& keep = nullptr);
  Status GetApis(const users::User& owner, std::string_view sort, std::string_view query);
  // Name search in their stored form: no sort, ownership filter or decoding.
  Status Search(std::string_view org_id, std::string_view query);
  // One page of what Search finds (see GetOrgApisPage): found on the listed entries, only
  // the page read whole.
  Status SearchPage(std::string_view org_id, std::string_view query,
                    const std::function<ListSlice(std::int64_t count)>& slice);
  // Category name to the api ids of the definitions naming it, in read order.
  Result<std::map<std::string, std::vector<std::string>>> Groups(std::string_view org_id);
  // Active definitions, highest sort_by first; the owner's organisation and visible ones only
  // when an owner is given.
  Status GetLiveApis(const users::User* owner);
  // Definitions that are not keyless, of the owner's organisation, visible to the owner.
  Status GetClosedApis(const users::User& owner);
  // The loaded list without the definitions the user may not act on.
  std::vector<ApiDefinition> Filter(const users::User& user) const;
};
ORV_RECORD(ApiDefinitions, (Apis, "apis"), (Pages, "pages"),
           (TransformForGraphql, "TransformForGraphql", JsonSkip() | BsonSkip()));

// The authentication switches of a definition, as stored.
struct AuthSwitches {
  bool UseKeylessAccess = false;
  bool UseBasicAuth = false;
  bool EnableSignatureChecking = false;
  bool EnableJWT = false;
  bool UseOauth2 = false;
  bool UseOpenID = false;
  bool UseGoPluginAuth = false;
  bool UseMutualTLSAuth = false;
  bool UseStandardAuth = false;
  bool EnableCoProcessAuth = false;
};
ORV_RECORD(AuthSwitches, (UseKeylessAccess, "use_keyless"), (UseBasicAuth, "use_basic_auth"),
           (EnableSignatureChecking, "enable_signature_checking"), (EnableJWT, "enable_jwt"),
           (UseOauth2, "use_oauth2"), (UseOpenID, "use_openid"),
           (UseGoPluginAuth, "use_go_plugin_auth"), (UseMutualTLSAuth, "use_mutual_tls_auth"),
           (UseStandardAuth, "use_standard_auth"), (EnableCoProcessAuth, "enable_coprocess_auth"));

// Every label whose switch is on, in a fixed order ("custom" twice with both plug-ins).
std::vector<std::string> AuthTypesOf(const AuthSwitches& on);
// The words of a definition's name that begin with "#", without it.
std::vector<std::string> CategoriesOf(std::string_view name);

// A definition as a list holds it before choosing the page, and as the duplicate-URL check
// reads it: the members a list entry is chosen, ordered and checked for ownership by, and
// those its public address is made of (read as stored; they need no decoding).
struct ListedApiProxy {
  std::string ListenPath;
};
ORV_RECORD(ListedApiProxy, (ListenPath, "listen_path"));

struct ListedApi {
  ObjectId Id;
  std::string Name;
  std::string Slug;
  std::string APIID;
  std::string OrgID;
  std::string Domain;
  ListedApiProxy Proxy;
  NullableList<ObjectId> UserGroupOwners;
  NullableList<ObjectId> UserOwners;
  AuthSwitches Auth;  // what the auth-type filter reads

  users::ApiOwnership Ownership() const;
  // As ApiDefinition has them, for the list filters.
  std::vector<std::string> AvailableAuthTypes() const { return AuthTypesOf(Auth); }
  std::vector<std::string> categories() const { return CategoriesOf(Name); }
};
ORV_RECORD(ListedApi, (Id, "id", Bson("_id") | OmitEmpty()), (Name, "name"), (Slug, "slug"),
           (APIID, "api_id"), (OrgID, "org_id"), (Domain, "domain"), (Proxy, "proxy"),
           (UserGroupOwners, "user_group_owners"), (UserOwners, "user_owners"),
           (Auth, "auth_switches", Inline()));

// Listed entries in list order: they point into records that may be shared with other reads
// (FindStoredShared), held here for as long as the entries are used.
struct ListedApis {
  std::shared_ptr<const std::vector<ListedApi>> records;
  std::vector<const ListedApi*> entries;
};

// What ApiDefinitions::GetOrgApis lists, in its order, as listed entries. Failures are logged
// and handed to the store's reconnect rule as that list's are.
Result<ListedApis> ListOrgApis(const users::User* owner, std::string_view org_id,
                               std::string_view sort_criteria, std::string_view query);

// The reduced entry of the compressed list.
struct SmallAPIDefinitionFields {
  ObjectId Id;
  std::string Name;
  std::string APIID;
  std::string OrgID;
  NullableList<ObjectId> UserGroupOwners;
  NullableList<ObjectId> UserOwners;
};
ORV_RECORD(SmallAPIDefinitionFields, (Id, "id", Bson("_id") | OmitEmpty()), (Name, "name"),
           (APIID, "api_id"), (OrgID, "org_id"), (UserGroupOwners, "user_group_owners"),
           (UserOwners, "user_owners"));

struct SmallAPIDefinition {
  SmallAPIDefinitionFields APIDefinition;
};
ORV_RECORD(SmallAPIDefinition, (APIDefinition, "api_definition", BsonInline()));

struct SmallApiDefinitions {
  std::vector<SmallAPIDefinition> Apis;
  std::int64_t Pages = 0;

  // The owner's organisation's definitions in reduced form, highest sort_by first, only
  // those the owner may act on.
  Status GetApis(const users::User& owner);
  std::vector<SmallAPIDefinition> Filter(const users::User& user) const;
};
ORV_RECORD(SmallApiDefinitions, (Apis, "apis"), (Pages, "pages"));

struct ApiVersionCombo {
  std::string APIID;
  std::string ApiName;
  std::string ApiVersion;
};
ORV_RECORD(ApiVersionCombo, (APIID, "api_id"), (ApiName, "api_name"), (ApiVersion, "api_version"));

struct ApiVersionModel {
  std::vector<ApiVersionCombo> Versions;

  // One entry per version of each definition of the organisation ("Non Versioned" for an
  // unversioned one), highest sort_by first.
  Status GetVersions(std::string_view org_id);
};
ORV_RECORD(ApiVersionModel, (Versions, "versions"));

// Says whether a definition stays in a list.
using apiFilter = std::function<bool(const ApiDefinition&)>;
// The same for a listed entry.
using ListedFilter = std::function<bool(const ListedApi&)>;

// The definitions every filter accepts, in order (the list itself without filters).
std::vector<ApiDefinition> FilterApiDefinitionsWith(std::vector<ApiDefinition> list,
                                                    const std::vector<apiFilter>& filters);
// Accepts a definition having one of the categories.
apiFilter ApisByCategories(std::vector<std::string> categories);
// Accepts a definition offering one of the types ("ba" stands for "basic").
apiFilter ApisByAuthTypes(std::vector<std::string> auth_types);
// The same two for listed entries.
ListedFilter ListedByCategories(std::vector<std::string> categories);
ListedFilter ListedByAuthTypes(std::vector<std::string> auth_types);

}  // namespace orv::dashboard::apis
