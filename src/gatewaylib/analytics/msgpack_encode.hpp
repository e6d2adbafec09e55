#pragma once
// The stored form of an analytics record: a MessagePack map of its fields, in field order,
// keyed by the member names (Method, Host, ... ExpireAt), which the writer that moves records
// from Redis into the analytics database reads.
//
// Integers take the smallest MessagePack form that holds them (non-negative ones the unsigned
// forms), floats float 64, times an array [Unix seconds, nanoseconds within the second], nested
// records maps of their own members; an empty list or a map never set is nil.
#include <string>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/analytics/uptime_record.hpp"

namespace orv::gatewaylib::analytics {

std::string EncodeMsgPack(const AnalyticsRecord& record);
std::string EncodeMsgPack(const UptimeReportData& record);

}  // namespace orv::gatewaylib::analytics
