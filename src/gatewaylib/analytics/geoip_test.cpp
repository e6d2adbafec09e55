/*
 * Runs lookups against a small database that the fixture writes to a temporary directory for each
 * test. One network has every field the reader wants and another only a country, so both full and
 * partial entries are covered, along with addresses that are empty, malformed or not in the
 * database.
 */
#include "gatewaylib/analytics/geoip.hpp"

#include <gtest/gtest.h>

#include "tests/support/gatewaylib/mmdb_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::analytics {
namespace {

using test_support::MmdbMap;

class GeoIP : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::MmdbWriter writer;
    writer.Add(
        "81.2.69.0", 24,
        MmdbMap{{"city",
                 MmdbMap{{"names", MmdbMap{{"de", "London"}, {"en", "London"}, {"ru", "Лондон"}}}}},
                {"country", MmdbMap{{"iso_code", "GB"}}},
                {"location", MmdbMap{{"latitude", 51.5142},
                                     {"longitude", -0.0931},
                                     {"time_zone", "Europe/London"}}}});
    // Has no city or location, to show what missing fields turn into.
    writer.Add("175.16.199.0", 24, MmdbMap{{"country", MmdbMap{{"iso_code", "CN"}}}});
    path_ = dir_.path() + "/test-city.mmdb";
    writer.WriteTo(path_);
    auto db = GeoIPDatabase::Open(path_);
    ASSERT_TRUE(db) << db.error().message;
    db_ = std::move(*db);
  }

  // Members are destroyed in reverse order: db_ closes its mapping of the file before dir_ goes.
  test_support::TempDir dir_;
  std::string path_;
  std::unique_ptr<GeoIPDatabase> db_;
};

TEST_F(GeoIP, ReadsCountryCityNamesAndLocation) {
  auto geo = db_->Lookup("81.2.69.142");
  ASSERT_TRUE(geo) << geo.error().message;
  // Two layers to check: the Result says whether the lookup worked, the optional inside whether it
  // gave any data.
  ASSERT_TRUE(*geo);
  EXPECT_EQ((*geo)->Country.ISOCode, "GB");
  EXPECT_EQ((*geo)->City.Names.size(), 3u);
  EXPECT_EQ((*geo)->City.Names.at("ru"), "Лондон");
  EXPECT_DOUBLE_EQ((*geo)->Location.Latitude, 51.5142);
  EXPECT_DOUBLE_EQ((*geo)->Location.Longitude, -0.0931);
  EXPECT_EQ((*geo)->Location.TimeZone, "Europe/London");

  auto partial = db_->Lookup("175.16.199.7");
  ASSERT_TRUE(partial && *partial);
  EXPECT_EQ((*partial)->Country.ISOCode, "CN");
  // Null, not merely empty: the entry has no names map, so MarkSet was never called.
  EXPECT_TRUE((*partial)->City.Names.IsNull());
}

TEST_F(GeoIP, LookupEdges) {
  auto empty = db_->Lookup("");
  ASSERT_TRUE(empty);
  // Success without data, unlike the unknown address below, which gives an empty GeoData.
  EXPECT_FALSE(*empty);

  auto invalid = db_->Lookup("not-an-ip");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid IP address \"not-an-ip\"");

  auto unknown = db_->Lookup("10.1.2.3");  // not in the database: no data, no error
  ASSERT_TRUE(unknown && *unknown);
  EXPECT_TRUE((*unknown)->Country.ISOCode.empty());
}

TEST_F(GeoIP, GetGeoFillsTheRecordAndLeavesItOnFailure) {
  AnalyticsRecord record;
  GetGeo(record, db_.get(), "81.2.69.1");
  EXPECT_EQ(record.Geo.Country.ISOCode, "GB");

  GetGeo(record, db_.get(), "bogus");
  // The value from the first call is still there, as a failed lookup never assigns Geo.
  EXPECT_EQ(record.Geo.Country.ISOCode, "GB");

  AnalyticsRecord without_db;
  GetGeo(without_db, nullptr, "81.2.69.1");
  EXPECT_TRUE(without_db.Geo.Country.ISOCode.empty());
}

TEST(GeoIPOpen, AFileThatIsNoDatabaseFails) {
  test_support::TempDir dir;
  EXPECT_FALSE(GeoIPDatabase::Open(dir.path() + "/missing.mmdb"));
}

}  // namespace
}  // namespace orv::gatewaylib::analytics
