/*
 * Puts together, on each call, the database, configuration and cache a query runs with, so later
 * reconnects and setting changes are picked up.
 */
#include "dashboard/analytics/api/store_source.hpp"

#include "config/global.hpp"
#include "dashboard/services/mongo.hpp"

namespace orv::dashboard::analytics::api {

SliceSource CurrentSliceSource() {
  return SliceSource{services::Store().Snapshot().db, config::Global(), &SharedAnalyticsCache()};
}

void ReportStoreError(const Error& error) { services::HandleStoreError(&error); }

}  // namespace orv::dashboard::analytics::api
