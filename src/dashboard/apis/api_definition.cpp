// The stored API definition's views and JSON forms.
#include "dashboard/apis/api_definition.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "dashboard/apis/api_lists.hpp"  // the auth switches and categories of list entries
#include "lib/record/time.hpp"
#include "lib/uuid/uuid.hpp"

namespace orv::dashboard::apis {
namespace {

// The graph form's name of the identity provider of a multi-auth API.
std::string BaseAuthType(std::string_view provided_by) {
  // A provider that matches no entry yields an empty string, so the graph form's base_auth_type is
  // then empty. For example "jwt_claim" becomes "jwt".
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"auth_token", "authToken"}, {"hmac_key", "hmac"},    {"basic_auth_user", "basic"},
      {"jwt_claim", "jwt"},        {"oidc_user", "openid"}, {"oauth_key", "oauth"},
  };
  for (const auto& [from, to] : kNames) {
    if (provided_by == from) return std::string(to);
  }
  return "";
}

// Splits at every single blank, keeping empty words.
std::vector<std::string_view> Words(std::string_view name) {
  // The views point into the caller's text, which must outlive them. "a  b" gives "a", "" and "b",
  // and an empty name gives one empty word, so the result never has zero entries.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (true) {
    std::size_t blank = name.find(' ', start);
    if (blank == std::string_view::npos) {
      words.push_back(name.substr(start));
      return words;
    }
    words.push_back(name.substr(start, blank - start));
    start = blank + 1;
  }
}

// Takes the list by value so that its items can be moved out. With no items nothing is pushed, and
// the list stays null and is written as JSON null rather than [].
template <class List>
NullableList<std::string> AsNullable(List items) {
  NullableList<std::string> out;
  for (auto& item : items) out.push_back(std::move(item));
  return out;
}

// Writes the comma first, so the object must already hold a member when this is called.
void AppendMember(std::string& out, std::string_view name, const auto& value) {
  out.push_back(',');
  record::AppendJsonString(out, name);
  out.push_back(':');
  record::EncodeValue(out, value);
}

}  // namespace

// An object id holds whole seconds, so no fraction appears. 1577836800 reads
// "2020-01-01T01:00:00+01:00" in Berlin and "2020-01-01T00:00:00Z" in UTC.
std::string CreatedAt(const ObjectId& id) {
  return record::Time::FromUnix(id.UnixSeconds()).Rfc3339NanoLocal();
}

std::int64_t CreatedAtOffset(const ObjectId& id) {
  return record::Time::FromUnix(id.UnixSeconds()).LocalOffsetSeconds();
}

void SyncUseCertificate(apidef::APIDefinition& def) {
  // A lookup with find, since indexing would add an empty "authToken" entry to the definition.
  // Whatever use_certificate held before is overwritten.
  auto entry = def.AuthConfigs.find("authToken");
  def.Auth.UseCertificate = entry != def.AuthConfigs.end() && entry->second.UseCertificate;
}

std::string ApiDefinition::GetAuthType() const {
  const auto& d = APIDefinition;
  // A base identity provider wins over every switch. Below it the order of the tests is the
  // precedence, and it matches the table in AuthTypesOf: standard auth with a Go plug-in reads
  // "custom", but with a co-process plug-in it reads "authToken".
  if (!d.BaseIdentityProvidedBy.empty()) return "multiAuth";
  if (d.UseKeylessAccess) return "keyless";
  if (d.UseBasicAuth) return "basic";
  if (d.EnableSignatureChecking) return "hmac";
  if (d.EnableJWT) return "jwt";
  if (d.UseOauth2) return "oauth";
  if (d.UseOpenID) return "openid";
  if (d.UseGoPluginAuth) return "custom";
  if (d.UseMutualTLSAuth) return "mutualTLS";
  if (d.UseStandardAuth) return "authToken";
  if (d.EnableCoProcessAuth) return "custom";
  return "other";
}

std::vector<std::string> AuthTypesOf(const AuthSwitches& on) {
  // Keep this order in step with GetAuthType, so that the first label here is the one it returns
  // when no base identity provider is set.
  const std::pair<bool, const char*> switches[] = {
      {on.UseKeylessAccess, "keyless"},
      {on.UseBasicAuth, "basic"},
      {on.EnableSignatureChecking, "hmac"},
      {on.EnableJWT, "jwt"},
      {on.UseOauth2, "oauth"},
      {on.UseOpenID, "openid"},
      {on.UseGoPluginAuth, "custom"},
      {on.UseMutualTLSAuth, "mutualTLS"},
      {on.UseStandardAuth, "authToken"},
      {on.EnableCoProcessAuth, "custom"},
  };
  std::vector<std::string> out;
  for (const auto& [switched_on, label] : switches) {
    if (switched_on) out.emplace_back(label);
  }
  return out;
}

std::vector<std::string> CategoriesOf(std::string_view name) {
  std::vector<std::string> out;
  for (auto word : Words(name)) {
    // Just the first "#" is dropped, and a word that is "#" alone gives an empty category. A "#"
    // inside a word does not count.
    if (word.starts_with('#')) out.emplace_back(word.substr(1));
  }
  return out;
}

std::vector<std::string> ApiDefinition::AvailableAuthTypes() const {
  const auto& d = APIDefinition;
  // Goes through AuthTypesOf, which works on bare switches, so that a full definition and a list
  // entry get their labels by one rule.
  return AuthTypesOf({.UseKeylessAccess = d.UseKeylessAccess,
                      .UseBasicAuth = d.UseBasicAuth,
                      .EnableSignatureChecking = d.EnableSignatureChecking,
                      .EnableJWT = d.EnableJWT,
                      .UseOauth2 = d.UseOauth2,
                      .UseOpenID = d.UseOpenID,
                      .UseGoPluginAuth = d.UseGoPluginAuth,
                      .UseMutualTLSAuth = d.UseMutualTLSAuth,
                      .UseStandardAuth = d.UseStandardAuth,
                      .EnableCoProcessAuth = d.EnableCoProcessAuth});
}

std::vector<std::string> ApiDefinition::categories() const {
  return CategoriesOf(APIDefinition.Name);
}

std::string ApiDefinition::CleanName() const {
  std::string out;
  // A flag rather than a test for empty output, because words can be empty themselves. "Two
  // blanks" splits into "Two", "" and "blanks" and comes back with both blanks, while "a #x b"
  // becomes "a b".
  bool first = true;
  for (auto word : Words(APIDefinition.Name)) {
    if (word.starts_with('#')) continue;
    if (!first) out.push_back(' ');
    first = false;
    out += word;
  }
  return out;
}

std::vector<Version> ApiDefinition::versions() const {
  std::vector<Version> out;
  for (const auto& [key, info] : APIDefinition.VersionData.Versions) {
    // The name comes from the version's own record, not from its key in the map. Endpoints stays
    // null when nothing is found for the version.
    Version version{.Name = info.Name, .Endpoints = {}};
    std::vector<Endpoint> found;
    // The switch picks one source: extended paths or the plain path lists, never a mix of both.
    if (info.UseExtendedPaths) {
      const auto& paths = info.ExtendedPaths;
      for (const auto* list : {&paths.Ignored, &paths.WhiteList, &paths.BlackList}) {
        for (const auto& entry : *list) {
          // These entries hold their methods as map keys, so a path with GET and POST gives two
          // endpoints and a path without method actions gives none.
          for (const auto& [method, action] : entry.MethodActions) {
            found.push_back({method, entry.Path});
          }
        }
      }
      auto add = [&found](const auto& list) {
        for (const auto& entry : list) {
          // An entry that lacks its method or its path names no endpoint and is skipped.
          if (!entry.Method.empty() && !entry.Path.empty()) {
            found.push_back({entry.Method, entry.Path});
          }
        }
      };
      add(paths.AdvanceCacheConfig);
      add(paths.Transform);
      add(paths.TransformResponse);
      add(paths.TransformJQ);
      add(paths.TransformJQResponse);
      add(paths.TransformHeader);
      add(paths.TransformResponseHeader);
      add(paths.HardTimeouts);
      add(paths.CircuitBreaker);
      add(paths.URLRewrite);
      add(paths.Virtual);
      add(paths.SizeLimit);
      add(paths.MethodTransforms);
      add(paths.TrackEndpoints);
      add(paths.DoNotTrackEndpoints);
      add(paths.ValidateJSON);
      add(paths.Internal);
    } else {
      for (const auto* list : {&info.Paths.Ignored, &info.Paths.WhiteList, &info.Paths.BlackList}) {
        // The plain lists hold bare paths, so the method is left empty.
        for (const auto& path : *list) found.push_back({"", path});
      }
    }
    // One endpoint can stand in several lists, such as a white list and a hard timeout both for
    // GET /a. The first one found is kept, so the order of the lists above decides the order of
    // the result.
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& endpoint : found) {
      // The set takes copies of both strings, so the endpoint can still be moved from on the next
      // line.
      if (seen.emplace(endpoint.Method, endpoint.Path).second) {
        version.Endpoints.push_back(std::move(endpoint));
      }
    }
    out.push_back(std::move(version));
  }
  return out;
}

users::ApiOwnership ApiDefinition::Ownership() const {
  return {.Id = APIDefinition.Id,
          .OrgID = APIDefinition.OrgID,
          .UserOwners = UserOwners,
          .UserGroupOwners = UserGroupOwners};
}

bool ApiDefinition::IsKnownID(std::string_view api_id) const {
  // An object id that is not valid is left out of the comparison, so its hex text cannot match.
  return (APIDefinition.Id.Valid() && APIDefinition.Id.Hex() == api_id) ||
         APIDefinition.APIID == api_id;
}

std::string ApiDefinition::GenerateAPIID() {
  std::string id = uuid::NewV4();
  // The UUID text has 36 characters, and without its four hyphens 32 remain. The new id replaces
  // the old one in memory; storing it is left to the caller.
  std::erase(id, '-');
  APIDefinition.APIID = id;
  return id;
}

std::string ApiDefinition::MarshalJSON() const {
  std::string out;
  out.reserve(16 * 1024);  // room for a large definition without growing on the way
  // The encoder reaches AppendJson, which chooses between the plain and the graph form.
  record::EncodeValue(out, *this);
  return out;
}

void ApiDefinition::AppendJson(std::string& out) const {
  out += "{\"created_at\":";
  record::AppendJsonString(out, CreatedAt(APIDefinition.Id));
  if (!TransformForGraphql) {
    // created_at is already written, so the encoder must put a comma before its first member.
    bool first = false;
    record::detail::EncodeMembers(out, first, *this);
    out.push_back('}');
    return;
  }
  out.push_back(',');
  bool first = true;
  // The definition's members stand at the top level here instead of under "api_definition". The
  // comma was written by hand, so the encoder starts as if at the first member; AppendMember then
  // brings its own commas.
  record::detail::EncodeMembers(out, first, APIDefinition);
  AppendMember(out, "hook_references", HookReferences);
  AppendMember(out, "is_site", IsSite);
  AppendMember(out, "sort_by", SortBy);
  AppendMember(out, "user_group_owners", UserGroupOwners);
  AppendMember(out, "user_owners", UserOwners);
  std::string auth_type = GetAuthType();
  // The GraphQL schema's enumeration names basic authentication "ba".
  AppendMember(out, "auth_type", auth_type == "basic" ? std::string("ba") : auth_type);
  AppendMember(out, "base_auth_type", BaseAuthType(APIDefinition.BaseIdentityProvidedBy));
  AppendMember(out, "available_auth_types", AsNullable(AvailableAuthTypes()));
  AppendMember(out, "categories", AsNullable(categories()));
  // Stays null, and is written as null, when the definition has no versions.
  NullableList<Version> version_list;
  for (auto& v : versions()) version_list.push_back(std::move(v));
  AppendMember(out, "versions", version_list);
  AppendMember(out, "clean_name", CleanName());
  out.push_back('}');
}

ApiDefinition ApiDefinition::RedactedForLog() const {
  static const std::string kRedacted = "<redacted>";
  auto mask = [](std::string& secret) {
    // An empty secret stays empty, so a log still shows that none was set.
    if (!secret.empty()) secret = kRedacted;
  };
  // Masking works on a full copy, so the caller's record keeps its secrets and can still be stored
  // or sent. A member is masked only if it is named below.
  ApiDefinition copy = *this;
  auto& d = copy.APIDefinition;
  mask(d.Auth.Signature.Secret);
  // Signature secrets can stand both in the single auth record and in each named entry of
  // auth_configs.
  for (auto& [name, conf] : d.AuthConfigs) mask(conf.Signature.Secret);
  mask(d.RequestSigning.Secret);
  mask(d.NotificationsDetails.SharedSecret);
  return copy;
}

}  // namespace orv::dashboard::apis

// The counterpart of ORV_JSON_CODEC_ELSEWHERE in the header.
ORV_JSON_CODEC_HERE(orv::dashboard::apis::ApiDefinition)
