/*
 * Hands listening sockets and TLS ticket keys from one process to its successor, as descriptor
 * numbers in environment variables. At start FromEnvironment reads them into `inherited_`, where
 * TakeInherited finds a socket by name and CloseUntaken closes what is left. The sockets this
 * process serves are recorded in `services_` by Listen, and Env turns those into the successor's
 * variables and makes the descriptors inheritable. `mu_` guards both maps once the registry is in
 * use.
 */
#include "gatewaylib/listener/restart_registry.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/http/tls/tls.hpp"

namespace orv::gatewaylib::listener {
namespace {

// Empty items are kept, so positions still line up across the three lists: "3,,5" gives "3", ""
// and "5". Null or empty text gives no items at all.
std::vector<std::string> SplitList(const char* text) {
  std::vector<std::string> items;
  if (text == nullptr || *text == '\0') return items;
  std::string_view rest(text);
  for (;;) {
    const std::size_t comma = rest.find(',');
    items.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    rest.remove_prefix(comma + 1);
  }
}

// False as well for a closed number or a descriptor that is no socket, since getsockopt then
// fails.
bool IsListeningSocket(int descriptor) {
  int listening = 0;
  socklen_t size = sizeof listening;
  return ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

// The ticket keys a predecessor wrote to the in-memory file `fd_text` names: taken, and the
// file closed, only when the descriptor is a regular file of exactly that many bytes.
void TakeHandedTicketKeys(const char* fd_text) {
  if (fd_text == nullptr || *fd_text == '\0') return;
  const std::string_view text(fd_text);
  int descriptor = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
  // The whole text must be a number, so "7x" is refused, and 0 to 2 are the standard streams,
  // never a handed-over file.
  if (ec != std::errc() || end != text.data() + text.size() || descriptor < 3) return;
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode) ||
      facts.st_size != static_cast<off_t>(platform::http::kTicketKeysSize)) {
    return;
  }
  std::string keys(platform::http::kTicketKeysSize, '\0');
  // Reads from offset 0 explicitly: the file offset is shared with the predecessor, whose write
  // left it at the end, where a plain read would get nothing.
  if (::pread(descriptor, keys.data(), keys.size(), 0) == static_cast<ssize_t>(keys.size())) {
    (void)platform::http::AdoptTicketKeys(keys);
  }
  // Wipes the key bytes whether or not they were adopted; the compiler may not drop this call as
  // it could a plain memset.
  OPENSSL_cleanse(keys.data(), keys.size());
  ::close(descriptor);
}

// An in-memory file holding the process's ticket keys, inherited by a process it starts; its
// descriptor's number, or empty when it cannot be made.
std::string TicketKeysFile() {
  std::string keys = platform::http::TicketKeys();
  if (keys.size() != platform::http::kTicketKeysSize) return {};
  std::string named;
  // Made without the close-on-exec flag, so the descriptor survives into the started process.
  const int descriptor = ::memfd_create("orv-ticket-keys", 0);
  if (descriptor >= 0) {
    if (::write(descriptor, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size())) {
      // The descriptor stays open on success, since the successor reads the keys through it; a
      // short write counts as failure and closes it.
      named = std::to_string(descriptor);
    } else {
      ::close(descriptor);
    }
  }
  OPENSSL_cleanse(keys.data(), keys.size());
  return named;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

}  // namespace

std::unique_ptr<RestartRegistry> RestartRegistry::FromEnvironment(const char* fds,
                                                                  const char* names,
                                                                  const char* descs) {
  auto registry = std::make_unique<RestartRegistry>();
  const auto fd_list = SplitList(fds);
  const auto name_list = SplitList(names);
  const auto desc_list = SplitList(descs);
  // The lists are read by index, so with differing lengths no entry could be matched and none is
  // taken.
  if (fd_list.size() != name_list.size() || fd_list.size() != desc_list.size()) return registry;
  for (std::size_t i = 0; i < fd_list.size(); ++i) {
    int descriptor = -1;
    const auto& text = fd_list[i];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
    // A bad entry is skipped alone; the ones after it are still read.
    if (ec != std::errc() || end != text.data() + text.size() || descriptor < 3) continue;
    if (!IsListeningSocket(descriptor)) continue;
    // Not handed on again by accident: a later successor gets only what is registered anew.
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    registry->inherited_[name_list[i]] = {name_list[i], desc_list[i], descriptor};
  }
  return registry;
}

std::unique_ptr<RestartRegistry> RestartRegistry::FromEnvironment() {
  // Done before the sockets are read, so the predecessor's keys are in place before a listener is
  // opened from this registry.
  TakeHandedTicketKeys(std::getenv(kRestartTicketKeys));
  return FromEnvironment(std::getenv(kRestartFds), std::getenv(kRestartNames),
                         std::getenv(kRestartDescs));
}

// Records the number without owning the descriptor. A second call under the same name replaces the
// entry. For "[::]:8080" the description is "tcp:[::]:8080->".
void RestartRegistry::Listen(const std::string& name, int descriptor, const std::string& address) {
  std::lock_guard lock(mu_);
  services_[name] = {name, "tcp:" + address + "->", descriptor};
}

std::optional<RestartRegistry::Service> RestartRegistry::Get(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto found = services_.find(name);
  if (found == services_.end()) return std::nullopt;
  return found->second;
}

// Forgets the record and leaves the descriptor open; closing it is up to the listener.
void RestartRegistry::Delete(const std::string& name) {
  std::lock_guard lock(mu_);
  services_.erase(name);
}

std::vector<RestartRegistry::Service> RestartRegistry::All() const {
  std::lock_guard lock(mu_);
  std::vector<Service> all;
  for (const auto& [name, service] : services_) all.push_back(service);
  return all;
}

// The entry is removed, so the caller now owns the descriptor and a second call for the name finds
// nothing.
std::optional<int> RestartRegistry::TakeInherited(const std::string& name) {
  std::lock_guard lock(mu_);
  auto found = inherited_.find(name);
  if (found == inherited_.end()) return std::nullopt;
  const int descriptor = found->second.descriptor;
  inherited_.erase(found);
  return descriptor;
}

// Belongs after the listeners are opened, since it closes whatever they have not taken. A socket
// left open would go on queueing connections that nobody accepts.
void RestartRegistry::CloseUntaken() {
  std::lock_guard lock(mu_);
  for (const auto& [name, service] : inherited_) ::close(service.descriptor);
  inherited_.clear();
}

Result<std::map<std::string, std::string>> RestartRegistry::Env() const {
  std::vector<std::string> fds, names, descs;
  // All returns a copy, so the lock is not held during the system calls.
  for (const auto& service : All()) {
    const int flags = ::fcntl(service.descriptor, F_GETFD);
    // Clears the close-on-exec flag on this process's own descriptors, so children started later
    // inherit them. One failure gives up the whole hand-over.
    if (flags < 0 || ::fcntl(service.descriptor, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
      return Fail("restart: descriptor " + std::to_string(service.descriptor) + " of " +
                  service.name + ": " + std::strerror(errno));
    }
    // The three lists grow in step, which gives FromEnvironment the equal lengths it insists on.
    fds.push_back(std::to_string(service.descriptor));
    names.push_back(service.name);
    descs.push_back(service.description);
  }
  // Always set: an entry of our own parent's environment never reaches the successor.
  return std::map<std::string, std::string>{{kRestartFds, Joined(fds)},
                                            {kRestartNames, Joined(names)},
                                            {kRestartDescs, Joined(descs)},
                                            {kRestartTicketKeys, TicketKeysFile()}};
}

}  // namespace orv::gatewaylib::listener
