/*
 * Answers the questions readers ask of a configuration record and builds the record that holds the
 * defaults. LoadIgnoredIPs fills the set that StoreAnalytics looks in, so it has to run after
 * decoding and after each change to the ignored list; the other methods work straight from the
 * configured fields.
 */
#include "gatewaylib/config/config.hpp"

#include <algorithm>

#include "lib/log/logger.hpp"

ORV_JSON_CODEC_HERE(orv::gatewaylib::config::Config)

namespace orv::gatewaylib::config {

bool PortWhiteList::Match(int port) const {
  if (std::find(Ports.begin(), Ports.end(), port) != Ports.end()) return true;
  return std::any_of(Ranges.begin(), Ranges.end(),
                     [port](const PortRange& range) { return range.Match(port); });
}

std::optional<EventTriggers> Config::GetEventTriggers() const {
  // Tests presence, not content: a newer key holding an empty map still wins over a filled older
  // one.
  if (EventTriggersDefunct) {
    if (EventTriggersDefunctOld) {
      log::Get().Base().Info(
          "Both event_trigers_defunct and event_triggers_defunct are configured in the config, "
          "event_triggers_defunct will be used.");
    }
    return EventTriggersDefunct;
  }
  return EventTriggersDefunctOld;
}

void Config::LoadIgnoredIPs() {
  AnalyticsConfig.IgnoredIPsCompiled =
      std::set<std::string>(AnalyticsConfig.IgnoredIPs.begin(), AnalyticsConfig.IgnoredIPs.end());
}

bool Config::StoreAnalytics(const std::string& address) const {
  if (!EnableAnalytics) return false;
  // Compares exact text, so an address written another way does not match.
  return !AnalyticsConfig.IgnoredIPsCompiled.contains(address);
}

Config Default() {
  Config c;
  c.ListenPort = 8080;
  c.TemplatePath = "templates";
  c.AppPath = "apps/";
  c.MiddlewarePath = "middleware";
  c.Storage.Type = "redis";
  c.Storage.Host = "localhost";
  c.Storage.Port = 6379;
  c.Storage.MaxIdle = 100;
  c.DnsCache.TTL = 3600;
  c.DnsCache.CheckInterval = 60;
  c.DnsCache.MultipleIPsHandleStrategy = "no_cache";
  c.AnalyticsConfig.IgnoredIPs = {};
  return c;
}

}  // namespace orv::gatewaylib::config
