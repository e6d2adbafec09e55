/*
 * Reads country, city names and location for a client address out of a MaxMind DB file and copies
 * them into analytics records. Open maps the file and hands out an object that owns it; Lookup
 * checks the address, searches the database and gathers the fields it finds. GetGeo sits on top:
 * it logs a failed lookup instead of passing it on, so a record is still usable without its
 * location.
 */
#include "gatewaylib/analytics/geoip.hpp"

#include <maxminddb.h>
#include <netdb.h>

#include <fmt/format.h>

#include "lib/log/logger.hpp"
#include "lib/netaddr/ip.hpp"
#include "lib/quote/quote.hpp"

namespace orv::gatewaylib::analytics {

// Defined here so that the header needs no maxminddb.h; users of the class see only a pointer to
// an incomplete type.
struct GeoIPDatabase::State {
  MMDB_s mmdb{};
};

namespace {

// `path` is a list of map keys ended by a null pointer. The text in the database has no
// terminating zero, so the string is built from its length.
std::optional<std::string> TextAt(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING) {
    return std::nullopt;
  }
  return std::string(data.utf8_string, data.data_size);
}

// Accepts both floating-point widths; a missing value or one of another type, integers included,
// gives 0.
double NumberAt(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return 0;
  if (data.type == MMDB_DATA_TYPE_DOUBLE) return data.double_value;
  if (data.type == MMDB_DATA_TYPE_FLOAT) return data.float_value;
  return 0;
}

// city.names: a map of language -> name; members that are not texts are left out.
Status ReadNames(MMDB_entry_s& entry, record::NullableMap<std::string>& names) {
  static const char* const kPath[] = {"city", "names", nullptr};
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, kPath) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_MAP) {
    return {};
  }
  // The data offset of a map can itself serve as an entry, which lets the library list just this
  // map.
  MMDB_entry_s map_entry{entry.mmdb, data.offset};
  MMDB_entry_data_list_s* list = nullptr;
  int status = MMDB_get_entry_data_list(&map_entry, &list);
  if (status != MMDB_SUCCESS) {
    // The list may be partly built when the call fails, so it is freed on this path too.
    MMDB_free_entry_data_list(list);
    return Fail(MMDB_strerror(status));
  }
  // Marked before the loop, so a names map that is present but empty differs from one that is
  // absent, which stays null.
  names.MarkSet();
  const MMDB_entry_data_list_s* at = list ? list->next : nullptr;  // past the map itself
  // The list is flat: key, value, key, value. For a map data_size counts pairs, so three names
  // take three rounds of two nodes each.
  for (uint32_t i = 0; i < data.data_size && at && at->next; ++i) {
    const auto& key = at->entry_data;
    const auto& value = at->next->entry_data;
    if (key.type != MMDB_DATA_TYPE_UTF8_STRING || value.type != MMDB_DATA_TYPE_UTF8_STRING) break;
    names[std::string(key.utf8_string, key.data_size)] =
        std::string(value.utf8_string, value.data_size);
    at = at->next->next;
  }
  MMDB_free_entry_data_list(list);
  return {};
}

}  // namespace

GeoIPDatabase::GeoIPDatabase(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The private constructor is reached only after MMDB_open succeeded, so there is an open database
// to close here.
GeoIPDatabase::~GeoIPDatabase() { MMDB_close(&state_->mmdb); }

Result<std::unique_ptr<GeoIPDatabase>> GeoIPDatabase::Open(const std::string& path) {
  auto state = std::make_unique<State>();
  int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &state->mmdb);
  if (status != MMDB_SUCCESS) return Fail(MMDB_strerror(status), ErrorKind::kUnavailable);
  // make_unique cannot call the private constructor, hence the plain new.
  return std::unique_ptr<GeoIPDatabase>(new GeoIPDatabase(std::move(state)));
}

Result<std::optional<GeoData>> GeoIPDatabase::Lookup(std::string_view address) const {
  if (address.empty()) return std::nullopt;
  if (!netaddr::ParsesAsIP(address)) {
    return Fail("invalid IP address " + quote::Quoted(address), ErrorKind::kInvalidArgument);
  }
  // The C call needs a terminating zero, which a string_view does not promise.
  std::string text(address);
  int gai_error = 0;
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found =
      MMDB_lookup_string(&state_->mmdb, text.c_str(), &gai_error, &mmdb_error);
  auto failed = [&](std::string_view reason) {
    return Fail(fmt::format("geoIPDB lookup of {} failed: {}", quote::Quoted(address), reason));
  };
  // gai_error reports a failure to turn the text into an address, mmdb_error one in the search
  // that follows, so they are checked in that order.
  if (gai_error != 0) return failed(gai_strerror(gai_error));
  if (mmdb_error != MMDB_SUCCESS) return failed(MMDB_strerror(mmdb_error));
  GeoData geo;
  if (!found.found_entry) return geo;
  static const char* const kIso[] = {"country", "iso_code", nullptr};
  static const char* const kLat[] = {"location", "latitude", nullptr};
  static const char* const kLon[] = {"location", "longitude", nullptr};
  static const char* const kZone[] = {"location", "time_zone", nullptr};
  geo.Country.ISOCode = TextAt(found.entry, kIso).value_or("");
  geo.Location.Latitude = NumberAt(found.entry, kLat);
  geo.Location.Longitude = NumberAt(found.entry, kLon);
  geo.Location.TimeZone = TextAt(found.entry, kZone).value_or("");
  // Unreadable names fail the whole lookup, although the country and location were already read.
  if (auto names = ReadNames(found.entry, geo.City.Names); !names) {
    return failed(names.error().message);
  }
  return geo;
}

void GetGeo(AnalyticsRecord& record, const GeoIPDatabase* db, std::string_view address) {
  if (!db) return;
  auto geo = db->Lookup(address);
  auto log = orv::log::Get().Base();
  if (!geo) {
    log.WithError(geo.error().message).Error("GeoIP Failure (not recorded): ");
    return;
  }
  // An empty address is no failure: nothing is logged and Geo keeps its value.
  if (!*geo) return;
  const GeoData& data = **geo;
  // find rather than operator[], since the map is const and may hold no English name.
  auto english = data.City.Names.find("en");
  log.Debug("ISO Code: " + data.Country.ISOCode);
  log.Debug("City: " + (english == data.City.Names.end() ? std::string() : english->second));
  log.Debug(fmt::format("Lat: {}", data.Location.Latitude));
  log.Debug(fmt::format("Lon: {}", data.Location.Longitude));
  log.Debug("TZ: " + data.Location.TimeZone);
  // Geo is replaced as a whole, so an address the database does not hold clears what was there
  // before.
  record.Geo = data;
}

}  // namespace orv::gatewaylib::analytics
