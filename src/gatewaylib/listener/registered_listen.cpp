/*
 * Gets a listener in two tries, adopting an inherited socket first and binding the address if that
 * fails, then records it with the registry. One template does this for both overloads, since
 * Server and RelayServer offer the same Adopt, Listen, ListenerDescriptor and Port.
 */
#include "gatewaylib/listener/registered_listen.hpp"

#include "lib/log/logger.hpp"

namespace orv::gatewaylib::listener {
namespace {

template <class Listener, class Options>
Result<std::unique_ptr<Listener>> Registered(RestartRegistry& registry, const std::string& address,
                                             int port, Options options,
                                             std::optional<platform::http::TlsOptions> tls) {
  const std::string name = ListenerName(address, port);
  // Starts as a failure, so that with nothing inherited the bind below runs.
  Result<std::unique_ptr<Listener>> listener = Fail("no listener");
  if (auto inherited = registry.TakeInherited(name)) {
    // Options and TLS settings are copied here, not moved: when adopting fails, Listen still needs
    // them.
    listener = Listener::Adopt(*inherited, options, tls);
    if (listener) {
      log::Get().WithField("prefix", "main").Info("Serving the listener handed over for " + name);
    }
  }
  if (!listener) listener = Listener::Listen(address, port, std::move(options), std::move(tls));
  if (!listener) return listener;
  // The name carries the port asked for, the address the one really bound. With an empty address
  // and port 0 the name is ":0", while the address might read "[::]:40001".
  registry.Listen(name, (*listener)->ListenerDescriptor(),
                  (address.empty() ? "[::]" : address) + ":" + std::to_string((*listener)->Port()));
  return listener;
}

}  // namespace

// PortTable deletes registry entries by this same string, so both sides must build it here.
std::string ListenerName(const std::string& address, int port) {
  return address + ":" + std::to_string(port);
}

Result<std::unique_ptr<platform::http::Server>> ListenRegistered(
    RestartRegistry& registry, const std::string& address, int port,
    platform::http::ServerOptions options, std::optional<platform::http::TlsOptions> tls) {
  return Registered<platform::http::Server>(registry, address, port, std::move(options),
                                            std::move(tls));
}

Result<std::unique_ptr<platform::http::RelayServer>> ListenRegistered(
    RestartRegistry& registry, const std::string& address, int port,
    platform::http::RelayOptions options, std::optional<platform::http::TlsOptions> tls) {
  return Registered<platform::http::RelayServer>(registry, address, port, std::move(options),
                                                 std::move(tls));
}

}  // namespace orv::gatewaylib::listener
