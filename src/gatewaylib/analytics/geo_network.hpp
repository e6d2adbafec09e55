#pragma once
// Where a request's client sits (from the GeoIP database) and the connection counters a record
// carries. Member names are the keys of the encoded record.
#include <atomic>
#include <cstdint>
#include <string>

#include "lib/record/json.hpp"
#include "lib/record/nullable.hpp"

namespace orv::gatewaylib::analytics {

struct GeoCountry {
  std::string ISOCode;
};
ORV_RECORD(GeoCountry, (ISOCode, "iso_code"));

struct GeoCity {
  record::NullableMap<std::string> Names;  // language -> name
};
ORV_RECORD(GeoCity, (Names, "names"));

struct GeoLocation {
  double Latitude = 0;
  double Longitude = 0;
  std::string TimeZone;
};
ORV_RECORD(GeoLocation, (Latitude, "latitude"), (Longitude, "longitude"), (TimeZone, "time_zone"));

struct GeoData {
  GeoCountry Country;
  GeoCity City;
  GeoLocation Location;
};
ORV_RECORD(GeoData, (Country, "country"), (City, "city"), (Location, "location"));

struct NetworkStats {
  std::int64_t OpenConnections = 0;
  std::int64_t ClosedConnection = 0;
  std::int64_t BytesIn = 0;
  std::int64_t BytesOut = 0;
};
ORV_RECORD(NetworkStats, (OpenConnections, "open_connections"),
           (ClosedConnection, "closed_connection"), (BytesIn, "bytes_in"), (BytesOut, "bytes_out"));

// The live counters behind NetworkStats, updated by connections as they go.
class NetworkCounters {
 public:
  std::atomic<std::int64_t> OpenConnections{0};
  std::atomic<std::int64_t> ClosedConnection{0};
  std::atomic<std::int64_t> BytesIn{0};
  std::atomic<std::int64_t> BytesOut{0};

  // What the counters hold, each read and set back to 0 in one atomic step, so that no change
  // falls between a read and its reset.
  NetworkStats Flush();
};

}  // namespace orv::gatewaylib::analytics
