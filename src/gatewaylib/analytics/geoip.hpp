#pragma once
// Where a client address sits, from a GeoIP database in the MaxMind DB format.
//
//   auto db = GeoIPDatabase::Open(conf.AnalyticsConfig.GeoIPDBLocation);
//   if (db) GetGeo(record, db->get(), record.IPAddress);
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gatewaylib/analytics/geo_network.hpp"
#include "gatewaylib/analytics/record.hpp"
#include "lib/errors/error.hpp"

namespace orv::gatewaylib::analytics {

class GeoIPDatabase {
 public:
  // The database at `path`, opened once and read by any thread.
  static Result<std::unique_ptr<GeoIPDatabase>> Open(const std::string& path);
  ~GeoIPDatabase();
  GeoIPDatabase(const GeoIPDatabase&) = delete;
  GeoIPDatabase& operator=(const GeoIPDatabase&) = delete;

  // Nothing for the empty address; `invalid IP address "x"` for one that is not an address;
  // `geoIPDB lookup of "x" failed: <reason>` when the database cannot answer. An address the
  // database does not hold gives an empty GeoData.
  Result<std::optional<GeoData>> Lookup(std::string_view address) const;

 private:
  struct State;
  explicit GeoIPDatabase(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Fills the record's Geo from the database (nothing without one). A failure is logged
// ("GeoIP Failure (not recorded): ") and leaves Geo as it was.
void GetGeo(AnalyticsRecord& record, const GeoIPDatabase* db, std::string_view address);

}  // namespace orv::gatewaylib::analytics
