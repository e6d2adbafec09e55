#pragma once
// What the success and error handlers add to a record once they have built it: where the client
// sits (with "enable_geo_ip"), when the record expires, and its tracked path normalised (with
// "normalise_urls"). Made once per node from its configuration: the GeoIP database is opened
// and the patterns compiled here, never per request.
//
//   auto finisher = RecordFinisher::ForConfig(conf);
//   finisher->Finish(record, conf, expiry_seconds);
#include <cstdint>
#include <memory>

#include "gatewaylib/analytics/geoip.hpp"
#include "gatewaylib/analytics/path_normaliser.hpp"
#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/config/config.hpp"

namespace orv::gatewaylib::analytics {

class RecordFinisher {
 public:
  // A GeoIP database that does not open is logged ("Failed to init GeoIP Database: ") and left
  // out: records then carry no geographic data.
  static std::shared_ptr<const RecordFinisher> ForConfig(const config::Config& conf);

  // GetGeo with the record's client address (when `conf` has GeoIP on), SetExpiry with
  // `expiry_seconds`, then NormalisePath (when `conf` enables it).
  void Finish(AnalyticsRecord& record, const config::Config& conf,
              std::int64_t expiry_seconds) const;

  bool HasGeoIP() const { return geo_ != nullptr; }

 private:
  explicit RecordFinisher(const config::Config& conf) : normaliser_(conf.AnalyticsConfig.NormaliseUrls) {}
  std::unique_ptr<GeoIPDatabase> geo_;
  PathNormaliser normaliser_;
};

}  // namespace orv::gatewaylib::analytics
