#pragma once
// The node's open listening sockets by name (listen_address + ":" + the port asked for), so
// that a successor process can take them over: Env makes the descriptors inheritable and
// names them in the environment of the process to start (ORV_RESTART_FDS, ORV_RESTART_NAMES,
// ORV_RESTART_DESCS: lists joined with ",", the n-th items belonging together); the successor
// reads them back (FromEnvironment) and serves on the sockets it inherited instead of binding
// the ports again, while its parent drains. The keys of the process's TLS session tickets go
// along in an inherited in-memory file (ORV_RESTART_TICKET_KEYS names its descriptor), so that
// the successor resumes the sessions its parent issued. Only our own successor reads these
// variables.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::listener {

inline constexpr char kRestartFds[] = "ORV_RESTART_FDS";
inline constexpr char kRestartNames[] = "ORV_RESTART_NAMES";
inline constexpr char kRestartDescs[] = "ORV_RESTART_DESCS";
inline constexpr char kRestartTicketKeys[] = "ORV_RESTART_TICKET_KEYS";

class RestartRegistry {
 public:
  struct Service {
    std::string name;
    std::string description;  // "tcp:<address>->"
    int descriptor = -1;
  };

  RestartRegistry() = default;
  // The sockets a predecessor handed over, from the three variables: entries whose descriptor
  // is no listening socket of this process, and lists of unequal lengths, are ignored.
  static std::unique_ptr<RestartRegistry> FromEnvironment(const char* fds, const char* names,
                                                          const char* descs);
  // The same from the process's environment; the TLS ticket keys handed over, if any, are
  // taken for the listeners made from now on.
  static std::unique_ptr<RestartRegistry> FromEnvironment();

  // Registers (or replaces) a listener's socket.
  void Listen(const std::string& name, int descriptor, const std::string& address);
  std::optional<Service> Get(const std::string& name) const;
  void Delete(const std::string& name);
  std::vector<Service> All() const;

  // The inherited socket registered under `name`, taken: the caller's server owns it now.
  std::optional<int> TakeInherited(const std::string& name);
  // Closes the inherited sockets no server took.
  void CloseUntaken();

  // The successor's environment entries; the descriptors are made inheritable first, the
  // ticket keys written to an inherited in-memory file (an empty entry when they cannot be).
  // Fails on the first descriptor that cannot be made inheritable.
  Result<std::map<std::string, std::string>> Env() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Service> services_;
  std::map<std::string, Service> inherited_;
};

}  // namespace orv::gatewaylib::listener
