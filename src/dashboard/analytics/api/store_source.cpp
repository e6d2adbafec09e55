#include "dashboard/analytics/api/store_source.hpp"

#include "config/global.hpp"
#include "dashboard/startup/mongo.hpp"

namespace orv::dashboard::analytics::api {

SliceSource CurrentSliceSource() {
  return SliceSource{startup::Store().Snapshot().db, config::Global(), &SharedAnalyticsCache()};
}

void ReportStoreError(const Error& error) { startup::HandleStoreError(&error); }

}  // namespace orv::dashboard::analytics::api
