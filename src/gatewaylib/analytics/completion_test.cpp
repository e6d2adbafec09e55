/*
 * Checks the steps a record goes through around storage: completion, expiry, path normalisation,
 * and the network counters. Each test builds its own records and configuration, so none depends on
 * another having run.
 */
#include "gatewaylib/analytics/completion.hpp"

#include <gtest/gtest.h>

#include "gatewaylib/analytics/geo_network.hpp"
#include "gatewaylib/analytics/path_normaliser.hpp"

namespace orv::gatewaylib::analytics {
namespace {

TEST(AnalyticsCompletion, TagsInOrderAndLeadingSlashes) {
  config::Config conf;
  AnalyticsRecord bare;
  bare.APIID = "api1";
  bare.Path = "abc";
  CompleteRecord(bare, conf);
  // With default settings and no key or organisation only the unconditional API tag is added.
  EXPECT_EQ(bare.Tags, std::vector<std::string>{"api-api1"});
  EXPECT_EQ(bare.Path, "/abc");
  // RawPath was never set: an empty path becomes "/" too.
  EXPECT_EQ(bare.RawPath, "/");

  conf.SlaveOptions.UseRPC = true;
  conf.DBAppConfOptions.NodeIsSegmented = true;
  conf.DBAppConfOptions.Tags = {"edge", "eu"};
  AnalyticsRecord full;
  full.Tags = {"pol-1"};
  full.APIKey = "key1";
  full.OrgID = "org1";
  full.APIID = "api1";
  full.Path = "/x";
  CompleteRecord(full, conf);
  // The tag the record came with stays in front, and the segment tags keep their configured order.
  // The key tag reads "key1" because hashing leaves the key as it is here.
  EXPECT_EQ(full.Tags, (std::vector<std::string>{"pol-1", "orv-hybrid-rpc", "edge", "eu",
                                                 "key-key1", "org-org1", "api-api1"}));
  EXPECT_EQ(full.Path, "/x");
}

TEST(AnalyticsCompletion, SetExpiry) {
  AnalyticsRecord r;
  // The clock may tick during the test, so the expiry is held between a reading taken before the
  // call and one taken after it, not compared with one exact value.
  auto before = record::Time::Now().UnixSeconds();
  SetExpiry(r, 60);
  EXPECT_GE(r.ExpireAt.UnixSeconds(), before + 60);
  EXPECT_LE(r.ExpireAt.UnixSeconds(), record::Time::Now().UnixSeconds() + 60);
  SetExpiry(r, 0);
  EXPECT_GE(r.ExpireAt.UnixSeconds(), before + 3153600000LL);
  EXPECT_LE(r.ExpireAt.UnixSeconds(), record::Time::Now().UnixSeconds() + 3153600000LL);
}

TEST(AnalyticsCompletion, NormalisePath) {
  struct Case {
    bool uuids, numbers;
    std::vector<std::string> custom;
    std::string in, out;
  };
  // Custom patterns match inside a segment too: "[x-z]{2}" takes "xy" out of "xyq" and leaves the
  // "q". The unclosed pattern is dropped by the constructor, so its path comes out unchanged.
  const Case cases[] = {
      {true, false, {}, "/u/3F2504E0-4F89-11D3-9A0C-0305E82C3301/x", "/u/{uuid}/x"},
      {true, false, {}, "/u/3f2504e04f8911d39a0c0305e82c3301", "/u/{uuid}"},
      {false, true, {}, "/items/42/sub/7", "/items/{id}/sub/{id}"},
      {false, true, {}, "/1/2/v2/x3", "/{id}/{id}/v2/x3"},
      {true, true, {}, "/a/3f2504e0-4f89-11d3-9a0c-0305e82c3301/9", "/a/{uuid}/{id}"},
      {false, false, {"ab+c", "[x-z]{2}"}, "/abbbc/xyq", "/{var}/{var}q"},
      {false, false, {"(unclosed"}, "/(unclosed", "/(unclosed"},
  };
  for (const auto& c : cases) {
    config::NormaliseURLs settings{true, c.uuids, c.numbers, c.custom};
    PathNormaliser normaliser(settings);
    AnalyticsRecord r;
    r.Path = c.in;
    NormalisePath(r, normaliser);
    EXPECT_EQ(r.Path, c.out) << c.in;
  }
  // Enabled is false here, which outweighs the UUID and number settings both being true.
  PathNormaliser off(config::NormaliseURLs{false, true, true, {}});
  AnalyticsRecord r;
  r.Path = "/items/42";
  NormalisePath(r, off);
  EXPECT_EQ(r.Path, "/items/42");
}

TEST(AnalyticsCompletion, NetworkCountersFlushReadsAndClears) {
  NetworkCounters counters;
  counters.OpenConnections += 3;
  counters.BytesIn += 100;
  counters.BytesOut -= 2;
  auto first = counters.Flush();
  EXPECT_EQ(first.OpenConnections, 3);
  EXPECT_EQ(first.BytesIn, 100);
  EXPECT_EQ(first.BytesOut, -2);
  // Nothing changed since the first flush, so the second one reads zeros.
  auto second = counters.Flush();
  EXPECT_EQ(second.OpenConnections, 0);
  EXPECT_EQ(second.BytesIn, 0);
}

}  // namespace
}  // namespace orv::gatewaylib::analytics
