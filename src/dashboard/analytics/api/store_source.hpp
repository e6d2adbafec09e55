#pragma once
// Where the handlers' queries run: the process-wide store, the configuration of the moment
// and the shared result cache.
#include "dashboard/analytics/slice.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::analytics::api {

// db is empty while the store is not connected.
SliceSource CurrentSliceSource();

// Hands a failed read to the store's reconnect rule.
void ReportStoreError(const Error& error);

}  // namespace orv::dashboard::analytics::api
