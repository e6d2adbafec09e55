/*
 * Builds the two callbacks by which a TCP proxy picks where to dial: `waits` tells whether the
 * next choice may block on the registry, `choose` returns the address. Both hold the same
 * director, so that the cached hosts and the balancing position carry over from one connection to
 * the next. A choice runs from a list of hosts through the director's pick to a parsed URL, and
 * falls back to the address passed in when the lookup, the parsing or the scheme check fails.
 */
#include "gatewaylib/listener/tcp_discovery.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::listener {

tcp::DialAddress DiscoveredDialAddress(std::shared_ptr<const apidef::APIDefinition> definition,
                                       std::shared_ptr<const config::Config> conf,
                                       proxy::Director::HostDownCheck host_down) {
  const auto& settings = definition->Proxy;
  if (!settings.ServiceDiscovery.UseDiscoveryService && !settings.EnableLoadBalancing) {
    return {};
  }
  // The round-robin position and the discovered hosts are the director's, one per load.
  auto spec = std::make_shared<apispec::APISpec>();
  // `definition` is null after this move, so the code below reads through spec->def().
  spec->Definition = std::move(definition);
  spec->GlobalConfig = std::move(conf);
  auto director = std::make_shared<const proxy::Director>(spec, request::TargetUrl{},
                                                          std::move(host_down));
  if (spec->def().Proxy.ServiceDiscovery.UseDiscoveryService) {
    log::Get().Debug("[PROXY] Service discovery enabled");
  }
  tcp::DialAddress dial;
  if (spec->def().Proxy.ServiceDiscovery.UseDiscoveryService) {
    // When the director's lookup asks the registry: on its first use, and when the hosts kept
    // have expired unless a refresh is under way (the last good list is used meanwhile).
    dial.waits = [director] {
      const proxy::DirectorState& state = director->State();
      // Before the first lookup there is no earlier list to use meanwhile, so the cache is not
      // even consulted.
      if (!state.HasRun.load()) return true;
      return !state.ServiceCache.Fresh(std::chrono::steady_clock::now()) &&
             !state.ServiceRefreshInProgress.load();
    };
  }
  dial.choose = [spec, director](const std::string& network, const std::string& address) -> std::string {
    const auto& proxy = spec->def().Proxy;
    // A structured list takes precedence over the plain targets. It is a copy, since discovered
    // hosts may replace it below.
    std::vector<std::string> hosts =
        proxy.StructuredTargetList ? proxy.StructuredTargetList->All()
                                   : std::vector<std::string>(proxy.Targets.begin(),
                                                              proxy.Targets.end());
    if (proxy.ServiceDiscovery.UseDiscoveryService) {
      auto found = director->UrlFromService();
      if (!found) {
        log::Get().Error("[PROXY] [SERVICE DISCOVERY] Failed target lookup: " +
                         found.error().message);
        return address;
      }
      std::string listed;
      for (const auto& host : *found) listed += (listed.empty() ? "" : " ") + host;
      log::Get().Debug("[PROXY] [SERVICE DISCOVERY] received host list [" + listed + "]");
      hosts = std::move(*found);
    }
    std::string target;
    if (auto next = director->NextTarget(hosts); next) {
      target = std::move(*next);
    } else {
      log::Get().Error("[PROXY] [LOAD BALANCING] " + next.error().message);
      // Not returned at once: this URL goes through the same parsing and scheme check as a picked
      // host.
      target = proxy::AllHostsDownURL();
    }
    auto url = request::ParseTargetUrl(target);
    if (!url) {
      log::Get().WithError(url.error().message).Error("[PROXY] [LOAD BALANCING] Couldn't parse target URL:");
      return address;
    }
    // With network "tcp", a pick of scheme "tcp" yields its host part; one of scheme "http" is
    // logged and `address` is dialled instead.
    if (url->scheme == network) return url->host;
    log::Get().Error("[PROXY] [LOAD BALANCING] mis match scheme want:" + network +
                     " got: " + url->scheme);
    return address;
  };
  return dial;
}

}  // namespace orv::gatewaylib::listener
