// The list reads of "orv_apis" and the filters of the list answers.
#include "dashboard/apis/api_lists.hpp"

#include <algorithm>
#include <cctype>

#include "dashboard/apis/ownership.hpp"
#include "dashboard/apis/store_access.hpp"
#include "dashboard/services/mongo.hpp"
#include "lib/base64/base64.hpp"
#include "lib/utf8/utf8.hpp"
#include "platform/docstore/query/regex.hpp"

namespace orv::dashboard::apis {
namespace {

using services::MongoType;
using services::StoreFailure;

constexpr std::string_view kListFailed = "Something went wrong, couldn't get Api list";

// The flag matters only when ListReadFor decides to sort by name in memory; the database takes its
// direction from the sort document itself.
struct SortRule {
  Document sort;
  bool descending_in_memory = false;
};

// Creation order is taken from _id, because an object id begins with its creation time: ascending
// is oldest first. "-created_at" has no line of its own and reaches the last return, newest first,
// as unknown criteria do.
SortRule SortFor(std::string_view criteria) {
  if (criteria == "name") return {Document{{"name", 1}}, false};
  if (criteria == "-name") return {Document{{"name", -1}}, true};
  if (criteria == "created_at") return {Document{{"_id", 1}}, false};
  return {Document{{"_id", -1}}, false};
}

// The caller's search text as the store reads it: valid UTF-8 (a stray byte becomes U+FFFD),
// at most kMaxSearchLength bytes, cut at a character's end.
std::string SearchText(std::string_view query) {
  // The limit counts output bytes, not input bytes. U+FFFD takes three bytes, so 100 stray bytes
  // give 85 replacements, 255 bytes: the 86th would make 258. Likewise 255 ASCII letters followed
  // by a two-byte character stop at 255.
  std::string out;
  out.reserve(std::min(query.size(), kMaxSearchLength));
  for (std::size_t i = 0; i < query.size();) {
    char32_t cp = 0;
    std::size_t n = utf8::SequenceLength(query, i, cp);
    std::string piece;
    if (n == 0) {
      utf8::Append(piece, U'\uFFFD');  // a byte that is no character stands for one
      // A bad byte is stepped over alone, so the loop moves on and a valid character right after
      // it is still read.
      n = 1;
    } else {
      piece = query.substr(i, n);
    }
    // Stops at the first piece that does not fit instead of trying shorter ones after it, so the
    // result stands for an unbroken beginning of the query.
    if (out.size() + piece.size() > kMaxSearchLength) break;
    out += piece;
    i += n;
  }
  return out;
}

// Names matching the search text taken literally.
Document NameMatches(std::string_view pattern) {
  // The pattern is used as given. Callers quote the user's text first, which lets SearchFilter put
  // a working "^" in front of the quoted text.
  return Document{{"name", Document{{"$regex", std::string(pattern)}}}};
}

// The store's name search: a pattern search on the restricted kind, else a text search or a
// name that begins with the text (`with_prefix`).
Document SearchFilter(docstore::Collection& coll, MongoType kind, std::string_view query,
                      bool with_prefix) {
  const std::string text = SearchText(query);
  // Quoted so that pattern characters stand for themselves: a search for "v1.0" must not match
  // "v1x0".
  const std::string literal = docstore::QuoteMeta(text);
  // Returns before any index is requested, so on this kind neither a text index nor a text search
  // is used.
  if (kind == MongoType::kRestricted) return NameMatches(literal);
  // The reads work without the indexes, only slower.
  (void)coll.CreateIndex({.keys = Document{{"name", "text"}}, .name = "", .unique = false});
  if (!with_prefix) return Document{{"$text", Document{{"$search", text}}}};
  (void)coll.CreateIndex({.keys = Document{{"name", 1}}, .name = "", .unique = false});
  // A text search goes by whole words, so "pay" alone would miss "payments"; the anchored second
  // branch finds names that begin with the typed text. Either match is enough.
  docstore::Array either;
  either.push_back(Document{{"$text", Document{{"$search", text}}}});
  either.push_back(NameMatches("^" + literal));
  return Document{{"$or", std::move(either)}};
}

// Works byte by byte. The cast to unsigned char is required, since std::tolower is undefined for
// the negative values a plain char can have in UTF-8 text.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The two overloads let SortHere order a vector of whole definitions and a vector of entry
// pointers with the same code.
const std::string& NameOf(const ApiDefinition& api) { return api.APIDefinition.Name; }
const std::string& NameOf(const ListedApi* api) { return api->Name; }

// How a sorted list of records of T (a whole definition or a listed entry, read with only its
// own members) is read: the database sorts (by the "en" collation where it has one), except by
// name on a database without collations, where the list is sorted here by lower-cased name.
struct ListRead {
  docstore::FindOptions options;
  // When set, `options` carries no sort, so the records are in no useful order until SortHere has
  // run.
  bool sort_here = false;
  bool descending = false;  // of the sort made here
};

// Tries three ways in turn: a database sort with the "en" collation, an unsorted read to be
// ordered in memory, and a plain database sort. Whoever uses the result must read with its options
// and then pass the list to SortHere, which does nothing unless the second way was chosen.
template <class T>
Result<ListRead> ListReadFor(std::string_view criteria, bool by_name) {
  auto snapshot = services::Store().Snapshot();
  if (!snapshot.session) return Fail("no reachable servers", ErrorKind::kUnavailable);
  Document projection;
  // Whole definitions are read with an empty projection, that is, with all their members; other
  // record types fetch just the members they declare.
  if constexpr (!std::is_same_v<T, ApiDefinition>) projection = docstore::StoredMembersOf<T>();
  const SortRule rule = SortFor(criteria);
  const bool collations = services::SupportCollations(*snapshot.session);
  // Both abilities are needed to send a collation. A store that has collations but lacks the find
  // command skips the next branch too and gets the plain sort at the end.
  if (collations && services::SupportFindCommand(*snapshot.session)) {
    return ListRead{.options = {.projection = projection,
                                .sort = rule.sort,
                                .collation = Document{{"locale", "en"}}}};
  }
  // A plain byte order would put "Zeta" before "alpha"; sorting by lower-cased name puts "alpha"
  // first. Other criteria sort on _id, where letter case plays no part, so the database can do it.
  if (by_name && !collations) {
    return ListRead{.options = {.projection = projection},
                    .sort_here = true,
                    .descending = rule.descending_in_memory};
  }
  return ListRead{.options = {.projection = projection, .sort = rule.sort}};
}

// Sorts entries (records or pointers to them) by lower-cased name, as ListRead says.
template <class E>
void SortHere(std::vector<E>& list, const ListRead& read) {
  if (!read.sort_here) return;
  // Descending swaps the operands instead of negating the result: a negated "less" would be true
  // for two equal names, which breaks the ordering std::sort requires. The sort is not stable, so
  // names that differ only in case may come in either order.
  std::sort(list.begin(), list.end(), [&read](const E& a, const E& b) {
    auto la = Lower(NameOf(a)), lb = Lower(NameOf(b));
    return read.descending ? lb < la : la < lb;
  });
}

// A sorted list of whole definitions.
Result<std::vector<ApiDefinition>> GetApisFromDb(const Document& filter, std::string_view criteria,
                                                 bool by_name) {
  auto read = ListReadFor<ApiDefinition>(criteria, by_name);
  if (!read) return std::unexpected(read.error());
  auto list = FindStored<ApiDefinition>(filter, read->options);
  if (list) SortHere(*list, *read);
  return list;
}

// Listed entries in the order of `records`.
ListedApis InOrder(std::shared_ptr<const std::vector<ListedApi>> records) {
  // The pointers are taken from the vector that `out` now owns a share of, so they stay valid when
  // the ListedApis is moved or returned. Sorting and filtering must rearrange `entries` only,
  // because the records are const and may be in use by another read.
  ListedApis out{.records = std::move(records), .entries = {}};
  out.entries.reserve(out.records->size());
  for (const auto& api : *out.records) out.entries.push_back(&api);
  return out;
}

// A sorted list of listed entries.
Result<ListedApis> GetListedFromDb(const Document& filter, std::string_view criteria,
                                   bool by_name) {
  auto read = ListReadFor<ListedApi>(criteria, by_name);
  if (!read) return std::unexpected(read.error());
  auto records = FindStoredShared<ListedApi>(filter, read->options);
  if (!records) return std::unexpected(records.error());
  ListedApis list = InOrder(std::move(*records));
  SortHere(list.entries, *read);
  return list;
}

MongoType CurrentKind() { return services::Store().DbType(); }

Result<std::shared_ptr<docstore::Collection>> ApisCollection() {
  return services::OpenCollection(kApisCollection);
}

// Returns the bare std::unexpected so that callers can return it as a Status or as a Result of
// another type. It also logs, so each failure should pass through it once.
std::unexpected<Error> ListFailed(std::string_view org_id, const Error& e) {
  Log().WithField("org_id", std::string(org_id)).WithError(e.message).Error(kListFailed);
  return StoreFailure(e);
}

// The filter of the organisation list: the name search, within the organisation.
Result<Document> OrgListFilter(std::string_view org_id, std::string_view query) {
  // The conditions are joined: a query with an organisation gives the name search plus org_id, and
  // both must hold. With both arguments empty the filter stays empty and matches every stored
  // definition.
  Document filter;
  if (!query.empty()) {
    // The collection is opened only for a query, since SearchFilter needs it to create the indexes
    // its search uses.
    auto coll = ApisCollection();
    if (!coll) return std::unexpected(coll.error());
    filter = SearchFilter(**coll, CurrentKind(), query, true);
  }
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  return filter;
}

// True for "name" and "-name" alike; the direction comes from SortFor.
bool ByName(std::string_view sort_criteria) {
  return sort_criteria.find("name") != std::string_view::npos;
}

// The organisation list as stored: searched, sorted, and with an owner only what the owner may
// see.
Result<std::vector<ApiDefinition>> ReadOrgApis(const users::User* owner, std::string_view org_id,
                                               std::string_view sort_criteria,
                                               std::string_view query) {
  auto filter = OrgListFilter(org_id, query);
  if (!filter) return std::unexpected(filter.error());
  auto list = GetApisFromDb(*filter, sort_criteria, ByName(sort_criteria));
  // One return covers several cases: a failed read goes back as its error, and a null owner or one
  // who owns every definition gets the list unfiltered. Nothing is logged here; the public callers
  // do that.
  if (!list || !owner || owner->OwnsEveryApi()) return list;
  // Ownership is judged in memory after the read; erasing keeps the sorted order of what remains.
  std::erase_if(*list,
                [owner](const ApiDefinition& api) { return !owner->IsAPIOwner(api.Ownership()); });
  return list;
}

// ReadOrgApis as listed entries.
Result<ListedApis> ReadOrgListed(const users::User* owner, std::string_view org_id,
                                 std::string_view sort_criteria, std::string_view query) {
  auto filter = OrgListFilter(org_id, query);
  if (!filter) return std::unexpected(filter.error());
  auto list = GetListedFromDb(*filter, sort_criteria, ByName(sort_criteria));
  if (!list || !owner || owner->OwnsEveryApi()) return list;
  // Removes pointers, not records, as the records may be shared with other reads.
  std::erase_if(list->entries,
                [owner](const ListedApi* api) { return !owner->IsAPIOwner(api->Ownership()); });
  return list;
}

// Definitions read by object id, in the order of `ids`; those gone since they were listed are
// left out.
Result<std::vector<ApiDefinition>> ApisByIds(const std::vector<ObjectId>& ids) {
  // A bounded number of ids a read keeps every engine's query within its limits.
  constexpr std::size_t kIdsPerRead = 200;
  // An "$in" read does not answer in the order of the ids asked for, so results are collected by
  // id first and put in order afterwards.
  std::map<ObjectId, ApiDefinition> found;
  // 450 ids make three reads, of 200, 200 and 50. If one read fails the whole call fails, and what
  // was found before is dropped.
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerRead) {
    docstore::Array chunk;
    for (std::size_t i = from; i < std::min(ids.size(), from + kIdsPerRead); ++i) {
      chunk.push_back(ids[i]);
    }
    auto read = FindApis(Document{{"_id", Document{{"$in", std::move(chunk)}}}});
    if (!read) return std::unexpected(read.error());
    for (auto& api : *read) {
      // Copied out before the move, so that the key does not depend on an object that is being
      // moved from.
      const ObjectId id = api.APIDefinition.Id;
      found.emplace(id, std::move(api));
    }
  }
  std::vector<ApiDefinition> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = found.find(id);
    // Moved, not copied, which relies on no id occurring twice in `ids`: a second hit would find a
    // definition already moved from.
    if (it != found.end()) out.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace

// Built from the members a list read fetches, so ownership can be judged without reading the whole
// definition.
users::ApiOwnership ListedApi::Ownership() const {
  return {.Id = Id, .OrgID = OrgID, .UserOwners = UserOwners, .UserGroupOwners = UserGroupOwners};
}

Result<ListedApis> ListOrgApis(const users::User* owner, std::string_view org_id,
                               std::string_view sort_criteria, std::string_view query) {
  auto list = ReadOrgListed(owner, org_id, sort_criteria, query);
  if (!list) return ListFailed(org_id, list.error());
  return list;
}

Status ApiDefinitions::GetOrgApis(const users::User* owner, std::string_view org_id,
                                  std::string_view sort_criteria, std::string_view query) {
  auto list = ReadOrgApis(owner, org_id, sort_criteria, query);
  if (!list) return ListFailed(org_id, list.error());
  // Assigned only after a successful read, so a failure leaves the earlier Apis in place. Pages is
  // not touched.
  Apis = std::move(*list);
  ToApiForm(Apis);
  return Ok();
}

namespace {

// The object ids of the part of `listed` that `slice` keeps.
std::vector<ObjectId> SliceIds(const std::vector<const ListedApi*>& listed,
                               const std::function<ListSlice(std::int64_t count)>& slice) {
  // `slice` is called exactly once, also for an empty list, with the count left after all
  // filtering. Its answer may overrun the list at both ends: with 25 entries, {20, 30} gives the
  // five ids at 20 to 24, a negative start counts as 0, and a start at or past the end gives none.
  const auto count = static_cast<std::int64_t>(listed.size());
  const ListSlice part = slice(count);
  std::vector<ObjectId> ids;
  for (std::int64_t i = std::max<std::int64_t>(0, part.start); i < std::min(part.end, count); ++i) {
    ids.push_back(listed[static_cast<std::size_t>(i)]->Id);
  }
  return ids;
}

}  // namespace

Status ApiDefinitions::GetOrgApisPage(const users::User* owner, std::string_view org_id,
                                      std::string_view sort_criteria, std::string_view query,
                                      const std::function<ListSlice(std::int64_t count)>& slice,
                                      const ListedFilter& keep) {
  auto listed = ListOrgApis(owner, org_id, sort_criteria, query);
  // Returned as it is, because ListOrgApis has already logged the failure and passed it to
  // StoreFailure.
  if (!listed) return std::unexpected(listed.error());
  // Must run before the slice is taken; otherwise pages would come out short and the count given
  // to `slice` would include entries the filter rejects.
  if (keep) std::erase_if(listed->entries, [&keep](const ListedApi* api) { return !keep(*api); });
  // This is a second read, so a definition deleted since the first one is missing from the page,
  // which can then be shorter than the slice asked for.
  auto page = ApisByIds(SliceIds(listed->entries, slice));
  if (!page) return ListFailed(org_id, page.error());
  Apis = std::move(*page);
  ToApiForm(Apis);
  return Ok();
}

Status ApiDefinitions::GetApis(const users::User& owner, std::string_view sort,
                               std::string_view query) {
  return GetOrgApis(&owner, owner.OrgID, sort, query);
}

namespace {

std::unexpected<Error> SearchFailed(std::string_view org_id, const Error& e) {
  Log().WithField("org_id", std::string(org_id)).WithError(e.message).Error("Search failed");
  return StoreFailure(e);
}

// The filter of the name search of an organisation (found in store order).
Result<Document> SearchOrgFilter(std::string_view org_id, std::string_view query) {
  Document filter;
  if (!query.empty()) {
    auto coll = ApisCollection();
    if (!coll) return std::unexpected(coll.error());
    // Without the prefix branch a text search has to match a whole word, so "pay" does not find
    // "payments" here, though the organisation list does.
    filter = SearchFilter(**coll, CurrentKind(), query, false);
  }
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  return filter;
}

}  // namespace

Status ApiDefinitions::Search(std::string_view org_id, std::string_view query) {
  auto filter = SearchOrgFilter(org_id, query);
  if (!filter) return SearchFailed(org_id, filter.error());
  auto list = FindStored<ApiDefinition>(*filter);
  if (!list) return SearchFailed(org_id, list.error());
  Apis = std::move(*list);
  return Ok();
}

Status ApiDefinitions::SearchPage(std::string_view org_id, std::string_view query,
                                  const std::function<ListSlice(std::int64_t count)>& slice) {
  auto filter = SearchOrgFilter(org_id, query);
  if (!filter) return SearchFailed(org_id, filter.error());
  auto listed =
      FindStoredShared<ListedApi>(*filter, {.projection = docstore::StoredMembersOf<ListedApi>()});
  if (!listed) return SearchFailed(org_id, listed.error());
  // The temporary ListedApis keeps the records alive until the end of this statement, and SliceIds
  // copies the ids out before then, so no entry pointer outlives its record.
  auto page = ApisByIds(SliceIds(InOrder(std::move(*listed)).entries, slice));
  if (!page) return SearchFailed(org_id, page.error());
  Apis = std::move(*page);
  return Ok();
}

Result<std::map<std::string, std::vector<std::string>>> ApiDefinitions::Groups(
    std::string_view org_id) {
  Document filter;
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  // The name is read because the categories come from its "#" words; api_id is the value that gets
  // listed.
  auto list = FindApis(filter, {.projection = Document{{"name", 1}, {"api_id", 1}}});
  if (!list) {
    Log()
        .WithField("org_id", std::string(org_id))
        .WithError(list.error().message)
        .Error("Search failed");
    return StoreFailure(list.error());
  }
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& api : *list) {
    // A definition is listed under each of its categories: "Pay #eu #beta" adds its api id to both
    // "eu" and "beta". One without categories appears in no group.
    for (auto& category : api.categories()) groups[category].push_back(api.APIDefinition.APIID);
  }
  return groups;
}

Status ApiDefinitions::GetLiveApis(const users::User* owner) {
  // No owner means active definitions of every organisation, with no ownership check further down.
  const std::string org_id = owner ? owner->OrgID : "";
  Document filter{{"active", true}};
  if (!org_id.empty()) filter.Append("org_id", org_id);
  auto list = FindApis(filter, {.sort = Document{{"sort_by", -1}}});
  if (!list) {
    Log().WithField("org_id", org_id).WithField("Error", list.error().message).Error(kListFailed);
    return StoreFailure(list.error());
  }
  Apis = std::move(*list);
  // Filter works on Apis, so the list has to be stored there first. It keeps the order, so the
  // sort by sort_by survives.
  if (owner) Apis = Filter(*owner);
  ToApiForm(Apis);
  return Ok();
}

Status ApiDefinitions::GetClosedApis(const users::User& owner) {
  Document filter;
  if (!owner.OrgID.empty()) filter.Append("org_id", owner.OrgID);
  // Added after the optional org_id, so this condition applies whether or not the owner has an
  // organisation.
  filter.Append("use_keyless", false);
  auto list = FindApis(filter);
  if (!list) {
    Log().WithField("org_id", owner.OrgID).WithError(list.error().message).Error(kListFailed);
    return StoreFailure(list.error());
  }
  Apis = std::move(*list);
  Apis = Filter(owner);
  ToApiForm(Apis);
  return Ok();
}

// Copies the accepted definitions and leaves Apis alone; the loading methods assign the result
// back themselves.
std::vector<ApiDefinition> ApiDefinitions::Filter(const users::User& user) const {
  std::vector<ApiDefinition> out;
  for (const auto& api : Apis) {
    if (user.IsAPIOwner(api.Ownership())) out.push_back(api);
  }
  return out;
}

Status SmallApiDefinitions::GetApis(const users::User& owner) {
  Document filter;
  if (!owner.OrgID.empty()) filter.Append("org_id", owner.OrgID);
  // The projection includes both owner lists, which the ownership filter below needs. The reduced
  // entries are not put through ToApiForm.
  auto list = FindStored<SmallAPIDefinition>(
      filter, {.projection = docstore::StoredMembersOf<SmallAPIDefinition>(),
               .sort = Document{{"sort_by", -1}}});
  if (!list) {
    Log()
        .WithField("org_id", owner.OrgID)
        .WithField("Error", list.error().message)
        .Error(kListFailed);
    return StoreFailure(list.error());
  }
  Apis = std::move(*list);
  Apis = Filter(owner);
  return Ok();
}

std::vector<SmallAPIDefinition> SmallApiDefinitions::Filter(const users::User& user) const {
  std::vector<SmallAPIDefinition> out;
  for (const auto& api : Apis) {
    if (IsAPIOwnerSmall(user, api)) out.push_back(api);
  }
  return out;
}

Status ApiVersionModel::GetVersions(std::string_view org_id) {
  // Cleared before the read, so after a failure the list is empty, unlike the definition lists
  // above, which keep their earlier content.
  Versions.clear();
  Document filter;
  if (!org_id.empty()) filter.Append("org_id", std::string(org_id));
  // Fetches version_data and the few members that label a row, and leaves the rest of each
  // definition unread.
  auto list = FindApis(
      filter,
      {.projection =
           Document{{"_id", 1}, {"name", 1}, {"api_id", 1}, {"org_id", 1}, {"version_data", 1}},
       .sort = Document{{"sort_by", -1}}});
  if (!list) {
    Log().Error("Failed to retrieve version data: " + list.error().message);
    return std::unexpected(list.error());
  }
  for (const auto& api : *list) {
    const auto& def = api.APIDefinition;
    // This flag wins: versions stored beside it are not listed.
    if (def.VersionData.NotVersioned) {
      Versions.push_back({def.APIID, def.Name, "Non Versioned"});
      continue;
    }
    // A versioned definition with no versions still gets one row, with an empty version, so that
    // it does not vanish from the list.
    if (def.VersionData.Versions.empty()) {
      Versions.push_back({def.APIID, def.Name, ""});
      continue;
    }
    for (const auto& [key, info] : def.VersionData.Versions) {
      // Version names are stored as base64 keys: "djE=" is shown as "v1". A key that does not
      // decode is shown unchanged instead of failing the list.
      auto decoded = base64::StdDecode(key);
      Versions.push_back({def.APIID, def.Name, decoded ? *decoded : key});
    }
  }
  return Ok();
}

std::vector<ApiDefinition> FilterApiDefinitionsWith(std::vector<ApiDefinition> list,
                                                    const std::vector<apiFilter>& filters) {
  if (filters.empty()) return list;
  std::vector<ApiDefinition> out;
  for (auto& api : list) {
    // A definition must pass every filter, while a single category or type filter accepts any one
    // of its values. So categories {"eu", "us"} with type {"jwt"} means eu or us, and also jwt.
    // The move comes after all filters have looked at the definition.
    if (std::all_of(filters.begin(), filters.end(),
                    [&api](const apiFilter& f) { return f(api); })) {
      out.push_back(std::move(api));
    }
  }
  return out;
}

namespace {

// Accepts what has one of the categories; T has categories().
template <class T>
std::function<bool(const T&)> ByCategories(std::vector<std::string> categories) {
  // The returned function owns the names, so it may outlive the caller's list. The comparison is
  // exact, including letter case, and an empty list accepts nothing.
  return [categories = std::move(categories)](const T& api) {
    for (const auto& own : api.categories()) {
      if (std::find(categories.begin(), categories.end(), own) != categories.end()) return true;
    }
    return false;
  };
}

// Accepts what offers one of the types; T has AvailableAuthTypes().
template <class T>
std::function<bool(const T&)> ByAuthTypes(std::vector<std::string> auth_types) {
  // Rewritten once here, before the capture, instead of at each call: {"ba", "jwt"} becomes
  // {"basic", "jwt"}, to be compared with the labels a definition offers.
  for (auto& type : auth_types) {
    if (type == "ba") type = "basic";
  }
  return [auth_types = std::move(auth_types)](const T& api) {
    for (const auto& own : api.AvailableAuthTypes()) {
      if (std::find(auth_types.begin(), auth_types.end(), own) != auth_types.end()) return true;
    }
    return false;
  };
}

}  // namespace

// The record type is named explicitly in these four wrappers because it cannot be deduced from a
// list of strings.
apiFilter ApisByCategories(std::vector<std::string> categories) {
  return ByCategories<ApiDefinition>(std::move(categories));
}

apiFilter ApisByAuthTypes(std::vector<std::string> auth_types) {
  return ByAuthTypes<ApiDefinition>(std::move(auth_types));
}

// Fits the `keep` argument of GetOrgApisPage, where it is applied to the listed entries before the
// page is cut.
ListedFilter ListedByCategories(std::vector<std::string> categories) {
  return ByCategories<ListedApi>(std::move(categories));
}

ListedFilter ListedByAuthTypes(std::vector<std::string> auth_types) {
  return ByAuthTypes<ListedApi>(std::move(auth_types));
}

}  // namespace orv::dashboard::apis
