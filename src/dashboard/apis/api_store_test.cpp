/*
 * Runs the writes, single reads, lists, filters and ownership checks of API definitions against
 * the store that the StoreTest fixture provides. One listener, registered once for the process,
 * notes each API event in a shared list that SetUp empties, while notices are read through the
 * fixture. Most tests add definitions with AddApi or Add and then compare what reads, notices and
 * raw documents show. The paging tests take the whole list as the reference and check that the
 * pages joined together equal it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>

#include "dashboard/apis/api_indexes.hpp"
#include "dashboard/apis/api_lists.hpp"
#include "dashboard/apis/ownership.hpp"
#include "dashboard/services/event_emitter.hpp"
#include "tests/support/dashboard/store_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace orv::dashboard::apis {
namespace {

using platform::docstore::Document;

// The "api_event" emissions seen by this process: action and api id.
std::mutex events_mu;
// Guarded by events_mu, and shared by all tests of the process because the listener outlives each
// of them.
std::vector<std::string> events;

// Registering again for each test would note every event several times. The listener's types have
// to be those Emit is called with: the definition and a std::string action.
void ListenOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    services::Emitter().OnTyped<ApiDefinition, std::string>(
        std::string(kApiEventName), [](const ApiDefinition& api, const std::string& action) {
          std::lock_guard lock(events_mu);
          events.push_back(action + "|" + api.APIDefinition.APIID);
        });
  });
}

class ApiStore : public users::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ListenOnce();
    // Emptied for each test, so that a test sees its own events and can compare the full list.
    std::lock_guard lock(events_mu);
    events.clear();
  }
  static std::vector<std::string> Events() {
    std::lock_guard lock(events_mu);
    // Returns a copy made under the lock, which a test can look at while the listener goes on
    // adding.
    return events;
  }
  // Without an api_id the API gets its name plus "-id", so "Orders" becomes "Orders-id". Two calls
  // with the same name need an explicit api_id, since the store refuses a second definition with
  // the same one. The record returned is the one Add left in its stored form, with its new object
  // id.
  static ApiDefinition AddApi(const std::string& name, const std::string& org,
                              const std::string& api_id = "") {
    ApiDefinition api;
    api.APIDefinition.Name = name;
    api.APIDefinition.OrgID = org;
    api.APIDefinition.APIID = api_id.empty() ? name + "-id" : api_id;
    api.APIDefinition.Proxy.ListenPath = "/" + name + "/";
    auto added = api.Add(false);
    EXPECT_TRUE(added) << added.error().message;
    return api;
  }
};

// Follows one API through Add and all the ways to read it back: by object id, by api id, from the
// wrong organisation and with an unknown id.
TEST_F(ApiStore, AddStoresAnnouncesAndReadsBackByEitherId) {
  ApiDefinition api;
  api.APIDefinition.Name = "Orders";
  api.APIDefinition.OrgID = "org1";
  api.APIDefinition.APIID = "body-id";
  api.APIDefinition.VersionData.Versions["Default"].Name = "Default";
  auto added = api.Add(true);
  ASSERT_TRUE(added) << added.error().message;
  // An object id has 12 bytes, so 24 hex digits.
  EXPECT_EQ(added->size(), 24u);
  EXPECT_EQ(*added, api.APIDefinition.Id.Hex());
  const std::string api_id = api.APIDefinition.APIID;
  EXPECT_NE(api_id, "body-id");  // generate_id
  // The record is left in its stored form.
  EXPECT_TRUE(api.APIDefinition.VersionData.Versions.contains("RGVmYXVsdA=="));
  EXPECT_EQ(Events(), std::vector<std::string>{"add|" + api_id});
  EXPECT_EQ(UINotices(), std::vector<std::string>{"info|API added: Orders|org1"});

  // GetApiByID takes both: the object id is matched as "_id", the generated id as "api_id".
  for (const std::string& id : {*added, api_id}) {
    ApiDefinition read;
    ASSERT_TRUE(read.GetApiByID("org1", id)) << id;
    EXPECT_EQ(read.APIDefinition.Name, "Orders");
    EXPECT_TRUE(read.APIDefinition.VersionData.Versions.contains("Default"));
    // The same ids must find nothing from another organisation.
    EXPECT_FALSE(read.GetApiByID("org2", id));
  }
  test_support::LogCapture log;
  ApiDefinition by_text;
  // "abc" is too short for an object id, so it is looked up as an api id and not found. The
  // failure must be logged once, not again by each method it passes through.
  EXPECT_FALSE(by_text.GetApiByID("", "abc"));
  EXPECT_EQ(log.Count("Something went wrong, couldn't get Api detail"), 1);

  ApiDefinition by_api_id;
  EXPECT_FALSE(by_api_id.GetApiByAPIID("org1", *added));  // only the public id
  // An empty organisation leaves that condition out of the filter.
  ASSERT_TRUE(by_api_id.GetApiByAPIID("", api_id));
}

TEST_F(ApiStore, GetApiByAPIIDTakesUseCertificateFromTheAuthTokenEntry) {
  ApiDefinition api;
  api.APIDefinition.APIID = "cert-api";
  // Only this entry is set, not Auth.UseCertificate, so the true value read below has to come from
  // it.
  api.APIDefinition.AuthConfigs["authToken"].UseCertificate = true;
  ASSERT_TRUE(api.Add(false));
  ApiDefinition read;
  ASSERT_TRUE(read.GetApiByAPIID("", "cert-api"));
  EXPECT_TRUE(read.APIDefinition.Auth.UseCertificate);
}

// Goes through all three writes, InsertWithID, Add and Update, since each one must refuse an api
// id that another document holds.
TEST_F(ApiStore, NoTwoStoredApisShareAnApiId) {
  ApiDefinition first = AddApi("first", "org1", "same");
  ApiDefinition copy;
  copy.APIDefinition.APIID = "same";
  // A different object id and no organisation: the clash with org1's API shows that api ids are
  // compared across organisations.
  copy.APIDefinition.Id = ObjectId::New();
  auto inserted = copy.InsertWithID();
  ASSERT_FALSE(inserted);
  EXPECT_TRUE(inserted.error().Is(ErrorKind::kAlreadyExists));
  // Add gives the copy yet another object id, which must not help it past the check.
  EXPECT_FALSE(copy.Add(false));

  ApiDefinition second = AddApi("second", "org1", "other");
  second.APIDefinition.APIID = "same";
  // The check leaves out second's own document but still finds first, which holds "same".
  EXPECT_FALSE(second.Update());
  // Saving an API under its own api id is no conflict.
  first.APIDefinition.Name = "renamed";
  ASSERT_TRUE(first.Update());
  ApiDefinition read;
  ASSERT_TRUE(read.GetApiByAPIID("org1", "same"));
  EXPECT_EQ(read.APIDefinition.Name, "renamed");
  // Just first and second: the refused writes left no document behind.
  EXPECT_EQ(StoreTest::Stored(kApisCollection).size(), 2u);
}

TEST_F(ApiStore, InsertWithIDKeepsBothIds) {
  ApiDefinition api;
  const ObjectId id = ObjectId::New();
  api.APIDefinition.Id = id;
  api.APIDefinition.APIID = "kept";
  auto inserted = api.InsertWithID();
  ASSERT_TRUE(inserted);
  EXPECT_EQ(*inserted, id.Hex());
  ApiDefinition read;
  // The API has no organisation, so it is read without that condition.
  ASSERT_TRUE(read.GetApiByID("", id.Hex()));
  EXPECT_EQ(read.APIDefinition.APIID, "kept");
}

TEST_F(ApiStore, UpdateReplacesAndAnnounces) {
  ApiDefinition api = AddApi("Orders", "org1");
  api.APIDefinition.Name = "Orders v2";
  api.SortBy = 5;
  ASSERT_TRUE(api.Update());
  // The last event is compared, because AddApi has already caused an "add" event.
  EXPECT_EQ(Events().back(), "update|Orders-id");
  EXPECT_EQ(UINotices().back(), "info|API updated: Orders v2|org1");
  ApiDefinition missing;
  // No stored document has this id and the api id is empty, so the api id check passes and the
  // replacement itself must fail instead of inserting a new document.
  missing.APIDefinition.Id = ObjectId::New();
  EXPECT_FALSE(missing.Update());
}

// Delete must touch one access right in the policies of one organisation and leave everything else
// as it was.
TEST_F(ApiStore, DeleteRemovesAccessRightsOnlyInItsOwnOrganisation) {
  ApiDefinition api = AddApi("abc", "org1", "abc");
  auto policies = services::OpenCollection(kPoliciesCollection);
  ASSERT_TRUE(policies);
  // Both organisations get a policy with the same two rights, "abc" and "keep", so a removal that
  // reaches too far shows up in either direction.
  for (const char* org : {"org1", "org2"}) {
    ASSERT_TRUE((*policies)->InsertOne(Document{
        {"org_id", org},
        {"access_rights",
         Document{{"abc", Document{{"api_id", "abc"}}}, {"keep", Document{{"api_id", "keep"}}}}}}));
  }
  ASSERT_TRUE(api.Delete());
  // The full list is compared: the Add before sent no cluster notice, and Delete sends one.
  EXPECT_EQ(ClusterNotices(), std::vector<std::string>{"PolicyChanged|org1"});
  EXPECT_EQ(UINotices().back(), "warning|API removed: abc|org1");
  EXPECT_EQ(Events().back(), "delete|abc");
  for (const auto& doc : StoreTest::Stored(kPoliciesCollection)) {
    const auto& rights = doc.Get("access_rights")->AsDocument();
    EXPECT_TRUE(rights.Has("keep"));
    // "abc" must be gone from org1's policy and still be there in org2's.
    EXPECT_EQ(rights.Has("abc"), doc.Get("org_id")->AsString() == "org2");
  }
  ApiDefinition gone;
  EXPECT_FALSE(gone.GetApiByAPIID("", "abc"));
}

// Covers a dot, a leading dollar sign and a trailing one, since IsSafeApiID refuses both
// characters wherever they stand.
TEST_F(ApiStore, ApiIdsThatWouldReachIntoAFieldPathAreRefused) {
  for (const char* id : {"a.b", "$set", "x$"}) {
    ApiDefinition api;
    api.APIDefinition.APIID = id;
    EXPECT_FALSE(api.Add(false)) << id;
    api.APIDefinition.Id = ObjectId::New();
    // Delete checks the api id before it opens the collection, so it fails here whether or not
    // such a document exists.
    EXPECT_FALSE(api.Delete()) << id;
  }
  EXPECT_TRUE(StoreTest::Stored(kApisCollection).empty());
}

TEST_F(ApiStore, ExplicitPolicyIdsAreStoredAndReadBackWithinTheOrganisation) {
  // With this setting on, the references to policies are stored as the policies' "id" values and
  // turned back into object ids on reading.
  Configure([](config::Config& c) { c.AllowExplicitPolicyID = true; });
  auto policies = services::OpenCollection(kPoliciesCollection);
  ASSERT_TRUE(policies);
  const ObjectId gold = ObjectId::New(), other = ObjectId::New();
  // Both policies have the explicit id "gold", and org2's is inserted first. A lookup that ignored
  // the organisation could pick the wrong one when the API is read back.
  ASSERT_TRUE((*policies)->InsertOne(Document{{"_id", other}, {"id", "gold"}, {"org_id", "org2"}}));
  ASSERT_TRUE((*policies)->InsertOne(Document{{"_id", gold}, {"id", "gold"}, {"org_id", "org1"}}));

  ApiDefinition api;
  api.APIDefinition.OrgID = "org1";
  api.APIDefinition.APIID = "oidc";
  apidef::OIDProviderConfig provider;
  provider.ClientIDs["client"] = gold.Hex();
  // Names no policy, and must pass through the write unchanged instead of failing it.
  provider.ClientIDs["bad"] = "not-an-id";
  api.APIDefinition.OpenIDOptions.Providers.push_back(provider);
  ASSERT_TRUE(api.Add(false));
  auto stored = StoreTest::Stored(kApisCollection);
  ASSERT_EQ(stored.size(), 1u);
  // Looks at the raw document, because a read through ApiDefinition would already have turned
  // "gold" back into the object id.
  const auto& ids = stored[0]
                        .Get("openid_options")
                        ->AsDocument()
                        .Get("providers")
                        ->AsArray()[0]
                        .AsDocument()
                        .Get("client_ids")
                        ->AsDocument();
  EXPECT_EQ(ids.Get("client")->AsString(), "gold");
  EXPECT_EQ(ids.Get("bad")->AsString(), "not-an-id");

  ApiDefinition read;
  ASSERT_TRUE(read.GetApiByAPIID("org1", "oidc"));
  // "gold" has to lead to the object id of org1's policy, the API's own organisation.
  EXPECT_EQ(read.APIDefinition.OpenIDOptions.Providers[0].ClientIDs.at("client"), gold.Hex());
}

TEST_F(ApiStore, OrganisationListsSortSearchAndFilter) {
  // Inserted in an order that differs from the order of the names, so that sorting by name and
  // sorting by creation give different results.
  AddApi("gamma", "org1");
  AddApi("alpha #pets", "org1");
  AddApi("Beta #pets #beta", "org1");
  AddApi("alpha elsewhere", "org2");

  auto names = [](const ApiDefinitions& list) {
    std::vector<std::string> out;
    for (const auto& api : list.Apis) out.push_back(api.APIDefinition.Name);
    return out;
  };
  ApiDefinitions list;
  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "name", ""));
  // Case is ignored: in byte order "Beta" would come before "alpha".
  EXPECT_EQ(names(list), (std::vector<std::string>{"alpha #pets", "Beta #pets #beta", "gamma"}));
  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "-name", ""));
  EXPECT_EQ(names(list).front(), "gamma");
  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "", ""));
  EXPECT_EQ(names(list).front(), "Beta #pets #beta");  // newest first
  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "created_at", ""));
  EXPECT_EQ(names(list).front(), "gamma");

  // "alpha elsewhere" matches the text too but belongs to org2, so it must stay out.
  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "name", "alp"));
  EXPECT_EQ(names(list), std::vector<std::string>{"alpha #pets"});
  // Pattern characters are text; no caller text makes the query fail.
  for (const std::string& query :
       std::vector<std::string>{"(", "a.*", "[", std::string(1000, 'x'), "\xff\xfe"}) {
    // The list still holds the match of the search before, so an empty result also shows that each
    // call replaces the contents.
    ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "name", query)) << query;
    EXPECT_TRUE(list.Apis.empty()) << query;
  }

  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "name", ""));
  // One matching category is enough: no API has "x", but "#beta" in the name keeps this one.
  auto filtered = FilterApiDefinitionsWith(list.Apis, {ApisByCategories({"beta", "x"})});
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].APIDefinition.Name, "Beta #pets #beta");
  // Without filters every definition is kept.
  EXPECT_EQ(FilterApiDefinitionsWith(list.Apis, {}).size(), 3u);

  auto groups = ApiDefinitions{}.Groups("org1");
  ASSERT_TRUE(groups);
  // Groups are made from the "#" words in the names and hold api ids, not names; the "-id" ending
  // comes from AddApi.
  EXPECT_EQ((*groups)["pets"], (std::vector<std::string>{"alpha #pets-id", "Beta #pets #beta-id"}));
  EXPECT_EQ((*groups)["beta"].size(), 1u);

  ApiDefinitions found;
  ASSERT_TRUE(found.Search("org1", "gamma"));
  EXPECT_EQ(names(found), std::vector<std::string>{"gamma"});
  // With neither organisation nor text the search covers both organisations: three APIs of org1
  // and one of org2.
  ASSERT_TRUE(found.Search("", ""));
  EXPECT_EQ(found.Apis.size(), 4u);
}

// Read page by page, the list is the whole list cut into slices: same entries, same order, the
// same decoded records, for every sort and with or without an ownership filter; the page choice
// is told the length of the whole list after that filter.
TEST_F(ApiStore, PagesAreSlicesOfTheWholeList) {
  Configure([](config::Config& c) { c.EnableOwnership = true; });
  users::User user;
  user.Id = ObjectId::New();
  user.OrgID = "org1";
  // Names that tie when compared without case, and one that ties exactly.
  for (const auto& [name, api_id] :
       std::vector<std::pair<std::string, std::string>>{{"beta", ""},
                                                        {"Alpha", ""},
                                                        {"alpha", "alpha-2"},
                                                        {"gamma #g", ""},
                                                        {"Alpha", "alpha-3"}}) {
    // The explicit api ids are needed for the second "Alpha", since "Alpha-id" is already taken.
    // Entries whose names tie must keep the same order from one page read to the next, or an API
    // would show up twice or not at all.
    AddApi(name, "org1", api_id);
  }
  ApiDefinition theirs;
  theirs.APIDefinition.Name = "theirs";
  theirs.APIDefinition.APIID = "theirs";
  theirs.APIDefinition.OrgID = "org1";
  theirs.APIDefinition.VersionData.Versions["v1"].Name = "v1";  // stored under an encoded key
  // Owned by someone else, so this API is in the list read without an owner and missing from the
  // one read for the user.
  theirs.UserOwners.push_back(ObjectId::New());
  ASSERT_TRUE(theirs.Add(false));
  AddApi("foreign", "org2");

  // Compares the full JSON of the records, so a page that has the right names but lacks fields or
  // decoding fails as well.
  auto texts = [](const std::vector<ApiDefinition>& apis) {
    std::vector<std::string> out;
    for (const auto& api : apis) out.push_back(api.MarshalJSON());
    return out;
  };
  for (const users::User* owner : std::vector<const users::User*>{nullptr, &user}) {
    for (std::string_view sort : {"name", "-name", "created_at", "-created_at", "", "my_name"}) {
      for (std::string_view query : {"", "alp"}) {
        ApiDefinitions whole;
        ASSERT_TRUE(whole.GetOrgApis(owner, "org1", sort, query));
        // One entry a page, pages that may end part way, and one page larger than the whole list.
        for (std::int64_t size : {1, 2, 4, 100}) {
          SCOPED_TRACE(fmt::format("owner {} sort '{}' query '{}' size {}", owner != nullptr, sort,
                                   query, size));
          std::vector<ApiDefinition> pages;
          std::int64_t count = -1;
          // The length is known only after the first page, hence the start at -1. For six entries
          // and size 4 the slices are [0,4) and [4,6), and start 8 ends the loop.
          for (std::int64_t start = 0; count < 0 || start < count; start += size) {
            ApiDefinitions page;
            ASSERT_TRUE(page.GetOrgApisPage(owner, "org1", sort, query, [&](std::int64_t n) {
              count = n;
              return ListSlice{std::min(start, n), std::min(start + size, n)};
            }));
            pages.insert(pages.end(), page.Apis.begin(), page.Apis.end());
          }
          // The count given to the page choice must be the length after the ownership filter and
          // the search, not the number of APIs in the organisation.
          EXPECT_EQ(count, static_cast<std::int64_t>(whole.Apis.size()));
          EXPECT_EQ(texts(pages), texts(whole.Apis));
        }
      }
    }
  }
  ApiDefinitions all;
  ASSERT_TRUE(all.GetOrgApis(nullptr, "org1", "", ""));
  EXPECT_EQ(all.Apis.size(), 6u);
  // The newest API comes first, which is "theirs" within org1, and its version key must be decoded
  // again.
  EXPECT_TRUE(all.Apis.front().APIDefinition.VersionData.Versions.contains("v1"));
  ASSERT_TRUE(all.GetOrgApis(&user, "org1", "", ""));
  // Six without the one owned by someone else: an API without owners stays visible.
  EXPECT_EQ(all.Apis.size(), 5u);
}

// The category and auth-type filters and the search, applied to listed entries with only the
// page read whole, give what they give on the whole definitions.
TEST_F(ApiStore, FilteredAndSearchedPagesAreSlicesOfTheWholeList) {
  using Def = gatewaylib::apidef::APIDefinition;
  // Pointers to members let the loop below turn on one switch per definition by its index.
  const std::vector<bool Def::*> switches = {
      &Def::UseKeylessAccess,   &Def::UseBasicAuth,     &Def::EnableSignatureChecking,
      &Def::EnableJWT,          &Def::UseOauth2,        &Def::UseOpenID,
      &Def::UseGoPluginAuth,    &Def::UseMutualTLSAuth, &Def::UseStandardAuth,
      &Def::EnableCoProcessAuth};
  const std::vector<std::string> categories = {"#pets", "#pets #shop", "#shop", ""};
  // Eleven definitions for ten switches. The categories repeat every four: svc0 has "#pets", svc1
  // both, svc2 "#shop" and svc3 none.
  for (std::size_t i = 0; i <= switches.size(); ++i) {
    ApiDefinition api;
    auto& def = api.APIDefinition;
    def.Name = fmt::format("svc{} {}", i, categories[i % categories.size()]);
    def.APIID = fmt::format("svc-{}", i);
    def.OrgID = "org1";
    if (i < switches.size()) def.*switches[i] = true;  // the last one has none on
    // svc3 has EnableJWT and UseStandardAuth on, so the filters also meet a definition with two
    // auth types.
    if (i == 3) def.UseStandardAuth = true;            // and one has two
    ASSERT_TRUE(api.Add(false));
  }
  // Has a wanted category but belongs to another organisation, so it must not be in any page.
  AddApi("foreign #pets", "org2");

  auto texts = [](const std::vector<ApiDefinition>& apis) {
    std::vector<std::string> out;
    for (const auto& api : apis) out.push_back(api.MarshalJSON());
    return out;
  };
  // Reads page after page of `size` through `read_page` and joins them.
  auto paged = [](std::int64_t size, auto read_page) {
    std::vector<ApiDefinition> pages;
    std::int64_t count = -1;
    for (std::int64_t start = 0; count < 0 || start < count; start += size) {
      ApiDefinitions page;
      const auto st = read_page(page, [&](std::int64_t n) {
        count = n;
        return ListSlice{std::min(start, n), std::min(start + size, n)};
      });
      EXPECT_TRUE(st);
      // Without this a failed first read would leave the count at -1 and the loop would not end.
      if (!st) break;
      pages.insert(pages.end(), page.Apis.begin(), page.Apis.end());
    }
    return std::make_pair(count, pages);
  };
  struct Filters {
    std::vector<std::string> categories, auth_types;
  };
  // Each pair gives categories and then auth types; an empty list means that this filter is not
  // used. The last pair asks for a category that no definition has, so it checks an empty result:
  // one page is read and the count is 0.
  const Filters filters[] = {
      {{"pets"}, {}},       {{"shop", "nothing"}, {}},
      {{}, {"ba"}},         {{}, {"custom", "jwt"}},
      {{}, {"authToken"}},  {{"pets"}, {"keyless", "hmac", "oauth", "openid", "mutualTLS"}},
      {{"none"}, {"basic"}}};
  for (const auto& f : filters) {
    for (std::string_view sort : {"name", ""}) {
      ApiDefinitions whole;
      ASSERT_TRUE(whole.GetOrgApis(nullptr, "org1", sort, ""));
      // The same filters are built twice: on_whole works on complete definitions, while keep works
      // on the listed entries that GetOrgApisPage sees before it reads a page.
      std::vector<apiFilter> on_whole;
      // Starts by accepting everything, so that either filter can be left out.
      ListedFilter keep = [](const ListedApi&) { return true; };
      if (!f.categories.empty()) {
        on_whole.push_back(ApisByCategories(f.categories));
        keep = ListedByCategories(f.categories);
      }
      if (!f.auth_types.empty()) {
        on_whole.push_back(ApisByAuthTypes(f.auth_types));
        auto by_type = ListedByAuthTypes(f.auth_types);
        // Captures the former keep by value. Captured by reference, the new function would end up
        // calling itself.
        keep = [keep, by_type](const ListedApi& api) { return keep(api) && by_type(api); };
      }
      // The expected result comes from filtering the whole list, which does not depend on the
      // paging under test.
      const auto want = FilterApiDefinitionsWith(whole.Apis, on_whole);
      for (std::int64_t size : {1, 3, 100}) {
        SCOPED_TRACE(fmt::format("categories {} auth types {} sort '{}' size {}",
                                 fmt::join(f.categories, ","), fmt::join(f.auth_types, ","), sort,
                                 size));
        auto [count, pages] = paged(size, [&](ApiDefinitions& page, auto slice) {
          return page.GetOrgApisPage(nullptr, "org1", sort, "", slice, keep);
        });
        EXPECT_EQ(count, static_cast<std::int64_t>(want.size()));
        EXPECT_EQ(texts(pages), texts(want));
      }
    }
  }
  // The empty text matches all, "svc1" is part of two names (svc1 and svc10), and "nothing" is
  // part of none.
  for (std::string_view query : {"", "svc1", "nothing"}) {
    ApiDefinitions whole;
    ASSERT_TRUE(whole.Search("org1", query));
    for (std::int64_t size : {1, 4, 100}) {
      SCOPED_TRACE(fmt::format("search '{}' size {}", query, size));
      auto [count, pages] = paged(size, [&](ApiDefinitions& page, auto slice) {
        return page.SearchPage("org1", query, slice);
      });
      EXPECT_EQ(count, static_cast<std::int64_t>(whole.Apis.size()));
      EXPECT_EQ(texts(pages), texts(whole.Apis));
    }
  }
}

// The definitions are built in memory and not stored: the filter works on the records it is given.
TEST_F(ApiStore, AuthTypeFilterTakesBaForBasic) {
  ApiDefinition basic;
  basic.APIDefinition.Name = "b";
  basic.APIDefinition.UseBasicAuth = true;
  ApiDefinition keyless;
  keyless.APIDefinition.UseKeylessAccess = true;
  auto kept = FilterApiDefinitionsWith({basic, keyless}, {ApisByAuthTypes({"ba"})});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].APIDefinition.Name, "b");
}

// Two APIs that differ in each property the lists look at: "live" is active, not versioned and not
// keyless, while "open" is keyless, has two versions and is not set active.
TEST_F(ApiStore, LiveClosedAndVersionLists) {
  ApiDefinition live;
  live.APIDefinition.Name = "live";
  live.APIDefinition.APIID = "live";
  live.APIDefinition.OrgID = "org1";
  live.APIDefinition.Active = true;
  live.APIDefinition.VersionData.NotVersioned = true;
  live.SortBy = 1;
  ASSERT_TRUE(live.Add(false));
  ApiDefinition open;
  open.APIDefinition.Name = "open";
  open.APIDefinition.APIID = "open";
  open.APIDefinition.OrgID = "org1";
  open.APIDefinition.UseKeylessAccess = true;
  open.APIDefinition.VersionData.Versions["v1"].Name = "v1";
  open.APIDefinition.VersionData.Versions["v2"].Name = "v2";
  open.SortBy = 9;
  ASSERT_TRUE(open.Add(false));

  ApiDefinitions list;
  // Null stands for no particular user, so the active state alone decides here.
  ASSERT_TRUE(list.GetLiveApis(nullptr));
  ASSERT_EQ(list.Apis.size(), 1u);
  EXPECT_EQ(list.Apis[0].APIDefinition.APIID, "live");

  users::User owner;
  owner.OrgID = "org1";
  // Leaves out "open" because it is keyless.
  ASSERT_TRUE(list.GetClosedApis(owner));
  ASSERT_EQ(list.Apis.size(), 1u);
  EXPECT_EQ(list.Apis[0].APIDefinition.APIID, "live");

  ApiVersionModel versions;
  ASSERT_TRUE(versions.GetVersions("org1"));
  // One row per version, and a single "Non Versioned" row for an API without versions. "open"
  // comes first; it has the higher SortBy and was also added later.
  EXPECT_EQ(record::ToJson(versions),
            R"({"versions":[{"api_id":"open","api_name":"open","api_version":"v1"},)"
            R"({"api_id":"open","api_name":"open","api_version":"v2"},)"
            R"({"api_id":"live","api_name":"live","api_version":"Non Versioned"}]})");
  // The model is used again: the former rows must be gone, and no rows are written as [] instead
  // of null.
  ASSERT_TRUE(versions.GetVersions("none"));
  EXPECT_EQ(record::ToJson(versions), R"({"versions":[]})");
}

// Goes through an API without owners, one owned by the user, one owned by another user and one
// owned by a group, with the setting on and off.
TEST_F(ApiStore, OwnershipDecidesWhatAUserSeesAndMayTouch) {
  Configure([](config::Config& c) { c.EnableOwnership = true; });
  users::User user;
  user.Id = ObjectId::New();
  user.OrgID = "org1";
  // The write right on "apis" is given, so a refusal below is due to ownership and not to missing
  // rights.
  user.Rights[config::ObjectGroup("apis")] = config::PermissionLevel("write");
  ApiDefinition open = AddApi("open", "org1");
  ApiDefinition mine;
  mine.APIDefinition.Name = "mine";
  mine.APIDefinition.APIID = "mine";
  mine.APIDefinition.OrgID = "org1";
  mine.UserOwners.push_back(user.Id);
  ASSERT_TRUE(mine.Add(false));
  ApiDefinition theirs;
  theirs.APIDefinition.Name = "theirs";
  theirs.APIDefinition.APIID = "theirs";
  theirs.APIDefinition.OrgID = "org1";
  theirs.UserOwners.push_back(ObjectId::New());
  ASSERT_TRUE(theirs.Add(false));
  AddApi("foreign", "org2");

  EXPECT_TRUE(CheckApiOwnerByID(user, "mine"));
  // An API without owners is open to the users of its organisation; the check takes the object id
  // as well as the api id.
  EXPECT_TRUE(CheckApiOwnerByID(user, open.APIDefinition.Id.Hex()));
  auto refused = CheckApiOwnerByID(user, "theirs");
  ASSERT_FALSE(refused);
  // The refusal names the user, which sets it apart from the error for an API that was not found.
  EXPECT_TRUE(refused.error().message.starts_with("user's Id (" + user.Id.Hex() + ")"));
  // "foreign-id" is stored, but in org2. The lookup stays within the user's organisation, so the
  // error is that of a missing API.
  auto missing = CheckApiOwnerByID(user, "foreign-id");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "could not retrieve detail of apiID (foreign-id) in org (org1)");

  ApiDefinitions list;
  ASSERT_TRUE(list.GetApis(user, "name", ""));
  // "open" and "mine"; "theirs" is left out by its owner and "foreign" by its organisation.
  EXPECT_EQ(list.Apis.size(), 2u);
  SmallApiDefinitions small;
  ASSERT_TRUE(small.GetApis(user));
  ASSERT_EQ(small.Apis.size(), 2u);
  // Position 1 is right after the opening brace: api_definition must be the first member of the
  // object, and id the first within it.
  EXPECT_EQ(record::ToJson(small.Apis[0]).find("\"api_definition\":{\"id\":\""), 1u);

  Configure([](config::Config& c) { c.EnableOwnership = false; });
  ASSERT_TRUE(small.GetApis(user));
  // With ownership switched off, "theirs" is listed too, which makes all three APIs of org1.
  EXPECT_EQ(small.Apis.size(), 3u);

  Configure([](config::Config& c) { c.EnableOwnership = true; });
  // Owned by the user's group: allowed to the group's members only.
  const ObjectId group = ObjectId::New();
  ApiDefinition grouped;
  grouped.APIDefinition.Name = "grouped";
  grouped.APIDefinition.APIID = "grouped";
  grouped.APIDefinition.OrgID = "org1";
  grouped.UserGroupOwners.push_back(group);
  ASSERT_TRUE(grouped.Add(false));
  // The user has no group yet, so an API owned by a group is refused.
  EXPECT_FALSE(CheckApiOwnerByID(user, "grouped"));
  // A copy with the same user id, so the group is the one thing that changes the answer.
  users::User member = user;
  member.GroupID = group.Hex();
  EXPECT_TRUE(CheckApiOwnerByID(member, "grouped"));
  EXPECT_TRUE(CheckApiOwnerByID(member, grouped.APIDefinition.Id.Hex()));
  // Being in a group opens that group's APIs, not those owned by another user.
  EXPECT_FALSE(CheckApiOwnerByID(member, "theirs"));
}

}  // namespace
}  // namespace orv::dashboard::apis

namespace orv::dashboard::apis {
namespace {

// Checks the indexes by their keys, and that making them again is no error.
TEST_F(ApiStore, IndexesOnOrganisationAndApiIdAreMadeOnceAndKept) {
  // Adding an API has already made an index on "api_id", so the first EnsureApiIndexes meets an
  // existing one.
  AddApi("one", "org1");
  auto db = services::Store().DB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(EnsureApiIndexes(*db));
  ASSERT_TRUE(EnsureApiIndexes(*db));  // a second start keeps them
  auto indexes = db->GetCollection(kApisCollection)->ListIndexes();
  ASSERT_TRUE(indexes) << indexes.error().message;
  std::vector<std::string> keys;
  for (const auto& index : *indexes) keys.push_back(platform::docstore::ToExtendedJson(index.keys));
  for (const char* want : {R"({"org_id": 1})", R"({"api_id": 1})"}) {
    // A count of 1 shows both that the index is there and that it was not made a second time.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), want), 1) << want;
  }
  ApiDefinitions list;
  ASSERT_TRUE(list.GetOrgApis(nullptr, "org1", "", ""));
  // Reading the organisation's list must still work once the indexes exist.
  EXPECT_EQ(list.Apis.size(), 1u);
}

}  // namespace
}  // namespace orv::dashboard::apis
