/*
 * Checks the time range, the date normalisation, the cache key and the multi-filter verdict of a
 * query. Expected times come from parsed RFC 3339 text and expected keys from a separate digest
 * routine, so the results are not compared with the code under test. The key memo belongs to the
 * thread and outlives a single test, so the key tests must hold whatever earlier calls left in it.
 */
#include "dashboard/analytics/query.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>
#include <set>

#include "lib/record/json.hpp"
#include "lib/record/time.hpp"

namespace orv::dashboard::analytics {
namespace {

// The parse result is dereferenced without a check, so the argument has to be a well-formed
// timestamp.
std::int64_t At(const char* rfc3339) { return record::Time::Parse(rfc3339)->UnixSeconds(); }

TEST(AnalyticsQuery, RangeRunsFromStartHourTo2359AfterEnd) {
  Query q;
  q.Start = {4, 5, 2020, 0};
  q.End = {5, 5, 2020, 0};
  EXPECT_EQ(RangeOf(q).start_seconds, At("2020-05-04T00:00:00Z"));
  EXPECT_EQ(RangeOf(q).end_seconds, At("2020-05-05T23:59:00Z"));
  // The slack is added to End's hour, not to the end of its day: 23:00 on 5 May plus 23 hours 59
  // minutes is 22:59 on 6 May.
  q.End.Hour = 23;
  EXPECT_EQ(RangeOf(q).end_seconds, At("2020-05-06T22:59:00Z"));
}

// The table covers overflow and underflow of each smaller part: 31 April runs into 1 May and keeps
// its hour, month 0 falls back to December, and hour 24 becomes midnight of the following day.
TEST(AnalyticsQuery, DatePartsAreNormalisedAsCalendarArithmetic) {
  struct Case {
    SimpleDate date;
    const char* expected;
  } cases[] = {
      {{0, 3, 2020, 0}, "2020-02-29T00:00:00Z"},   // day 0: last day of the month before
      {{1, 13, 2020, 0}, "2021-01-01T00:00:00Z"},  // month 13: January of the next year
      {{31, 4, 2020, 5}, "2020-05-01T05:00:00Z"}, {{1, 0, 2020, 0}, "2019-12-01T00:00:00Z"},
      {{5, 3, 2020, 24}, "2020-03-06T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnixSeconds(c.date), At(c.expected)) << c.expected;
}

TEST(AnalyticsQuery, CacheKeyIsMd5HexAndDiffersForEveryField) {
  Query base;
  base.Start = {1, 3, 2020, 0};
  base.End = {31, 3, 2020, 0};
  auto key = CacheKey(base);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The second request for the same query is answered from the memo and must equal the key that
  // was freshly digested.
  EXPECT_EQ(*CacheKey(base), *key);

  // Each entry changes one thing in the base query. OwnedAPIIDs appears twice because an empty
  // list and no list are different queries: the first admits no API, the second sets no limit. A
  // field added to Query needs an entry here, or nothing would notice its absence from the key.
  std::vector<std::function<void(Query&)>> changes = {
      [](Query& q) { q.Start.Hour = 1; },
      [](Query& q) { q.End.Day = 30; },
      [](Query& q) { q.Resolution = "day"; },
      [](Query& q) { q.Match.Path = "/a"; },
      [](Query& q) { q.Match.Key = "k"; },
      [](Query& q) { q.Match.Keys = {"k"}; },
      [](Query& q) { q.Match.Errors = true; },
      [](Query& q) { q.Match.In = "k"; },
      [](Query& q) { q.Match.APIID = "a"; },
      [](Query& q) { q.Match.OwnedAPIIDs.emplace(); },
      [](Query& q) { q.Match.OwnedAPIIDs = {{"a"}}; },
      [](Query& q) { q.Match.ApiVersion = "v"; },
      [](Query& q) { q.Match.OrgID = "o"; },
      [](Query& q) { q.Match.OAuthId = "c"; },
      [](Query& q) { q.Match.OAuthIdList = {"c"}; },
      [](Query& q) { q.Match.Tags = {"t"}; },
      [](Query& q) { q.Match.URL = "u"; },
      [](Query& q) { q.Match.Country = "NO"; },
      [](Query& q) { q.Match.APIEndpoint = "e"; },
      [](Query& q) { q.Group.Path = true; },
      [](Query& q) { q.Group.Key = true; },
      [](Query& q) { q.Group.Errors = true; },
      [](Query& q) { q.Group.URL = true; },
      [](Query& q) { q.Group.Country = true; },
      [](Query& q) { q.Group.APIID = true; },
      [](Query& q) { q.Group.APIEndpoint = true; },
      [](Query& q) { q.Sort.By = "Hits"; },
      [](Query& q) { q.Sort.Enable = true; },
      [](Query& q) { q.IsUptime = true; },
      [](Query& q) { q.Skip = 1; },
      [](Query& q) { q.Limit = 1; },
  };
  std::set<std::string> keys = {*key};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Query q = base;
    changes[i](q);
    auto k = CacheKey(q);
    ASSERT_TRUE(k.has_value());
    // The set holds the base key and the keys of all earlier changes, so insertion fails if a
    // change collides with any of them, not just with the base.
    EXPECT_TRUE(keys.insert(*k).second) << "change " << i << " kept the key";
  }
}

// The MD5 of the query's JSON text in lower-case hexadecimal, worked out here.
std::string Md5OfText(const Query& q) {
  std::string text = record::ToJson(q);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Uses the one-shot digest call instead of the kept context and fetched algorithm of the real
  // code. The JSON text is shared by both sides, so this checks the digest and the memo, not the
  // JSON writer.
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 0xf];
  }
  return hex;
}

// Keys are kept per thread for the queries asked last: whatever was asked before, and in
// whatever order, a query's key is the digest of its own text.
TEST(AnalyticsQuery, CacheKeyIsTheDigestOfTheQueryTextWhateverWasAskedBefore) {
  // Twenty days with two queries each make 40 queries, five times the memo's 8 slots, so entries
  // are bound to be replaced. The two queries of a day differ in their tags alone, which catches a
  // lookup that compares too little.
  std::vector<Query> queries;
  for (int day = 1; day <= 20; ++day) {
    Query q;
    q.Start = {day, 3, 2020, 0};
    q.End = {31, 3, 2020, 0};
    q.Match.OrgID = "org";
    queries.push_back(q);
    q.Match.Tags = {"t"};  // the same dates, one field apart
    queries.push_back(q);
  }
  std::vector<std::string> expected;
  for (const auto& q : queries) expected.push_back(Md5OfText(q));
  // Four different queries fit in the memo, so each repeat here is a hit, among pairs that are
  // nearly equal.
  for (std::size_t i : {0, 1, 0, 1, 2, 3, 2, 3}) {
    EXPECT_EQ(*CacheKey(queries[i]), expected[i]) << "query " << i;
  }
  // Going forward leaves queries 32 to 39 in the memo, so the way back starts with eight hits and
  // then misses. It ends with queries 0 to 7 kept, which the next round's forward pass hits first.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      EXPECT_EQ(*CacheKey(queries[i]), expected[i]) << "query " << i << ", round " << round;
    }
    // The index is unsigned, so it is compared before it is decremented: the body sees 39 down to
    // 0 and the loop ends without using a wrapped value.
    for (std::size_t i = queries.size(); i-- > 0;) {
      EXPECT_EQ(*CacheKey(queries[i]), expected[i]) << "query " << i << ", round " << round;
    }
  }
}

TEST(AnalyticsQuery, MultiMatchCountsKeyApiCountryPathAndOneTag) {
  struct Case {
    std::function<void(Match&)> set;
    bool multi;
  } cases[] = {
      {[](Match&) {}, false},
      {[](Match& m) { m.In = "abc"; }, true},
      {[](Match& m) {
         m.Tags = {"a", "b"};
       },
       true},
      {[](Match& m) { m.Tags = {"a"}; }, false},
      {[](Match& m) { m.Tags = {"a"}, m.Key = "k"; }, true},
      {[](Match& m) { m.Key = "k", m.APIID = "a"; }, true},
      {[](Match& m) { m.Country = "NO", m.Path = "/p"; }, true},
      {[](Match& m) { m.APIID = "a"; }, false},
      // Not counted: keys, errors, version, organisation, OAuth, URL, endpoint.
      {[](Match& m) {
         // The API is the one counted factor here; if any of the other fields were counted too,
         // the total would reach 2 and the case would fail.
         m.APIID = "a", m.Keys = {"k"}, m.Errors = true, m.ApiVersion = "v", m.OrgID = "o";
         m.OAuthId = "c", m.OAuthIdList = {"c"}, m.URL = "u", m.APIEndpoint = "e";
       },
       false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh query for each case keeps the filters of one case from adding to the count of the
    // next.
    Query q;
    cases[i].set(q.Match);
    EXPECT_EQ(IsMultiMatch(q), cases[i].multi) << "case " << i;
  }
}

}  // namespace
}  // namespace orv::dashboard::analytics
