/*
 * Prepares the per-node GeoIP database and path patterns once, then applies them to each finished
 * record. ForConfig hands out a const object, and Finish changes only the record it is given.
 */
#include "gatewaylib/analytics/record_finisher.hpp"

#include "gatewaylib/analytics/completion.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::analytics {

std::shared_ptr<const RecordFinisher> RecordFinisher::ForConfig(const config::Config& conf) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<RecordFinisher> finisher(new RecordFinisher(conf));
  if (conf.AnalyticsConfig.EnableGeoIP) {
    auto db = GeoIPDatabase::Open(conf.AnalyticsConfig.GeoIPDBLocation);
    if (db) {
      finisher->geo_ = std::move(*db);
    } else {
      // Not fatal: geo_ stays null and the finisher is still returned.
      orv::log::Get().Base().Error("Failed to init GeoIP Database: " + db.error().message);
    }
  }
  return finisher;
}

void RecordFinisher::Finish(AnalyticsRecord& record, const config::Config& conf,
                            std::int64_t expiry_seconds) const {
  if (conf.AnalyticsConfig.EnableGeoIP) GetGeo(record, geo_.get(), record.IPAddress);
  SetExpiry(record, expiry_seconds);
  if (conf.AnalyticsConfig.NormaliseUrls.Enabled) NormalisePath(record, normaliser_);
}

}  // namespace orv::gatewaylib::analytics
