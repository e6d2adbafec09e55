#pragma once
// Outgoing TCP and TLS connections with time limits, for peers that speak their own protocol
// (the RPC link, uptime checks). A connection is non-blocking: Read and Write move what they
// can at once and say what the connection waits for; WriteAll and ReadSome wait with a limit.
//
//   auto tls = MakeTlsClientContext({.ca_file = ca});       // once, shared by connections
//   auto conn = Dial("host:9091", {.connect_timeout = 10s, .tls = tls});
//   (*conn)->WriteAll("hello", 5s);
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::netconn {

struct TlsSettings {
  // The peer's certificate is verified (chain and host name) unless this is set.
  bool insecure_skip_verify = false;
  // Trusted roots: this file when given, else the system's.
  std::string ca_file;
};

class TlsClientContext;
Result<std::shared_ptr<TlsClientContext>> MakeTlsClientContext(const TlsSettings& settings);

struct DialOptions {
  std::chrono::milliseconds connect_timeout{10000};  // 0: no limit of our own
  // TCP keep-alive probes after this long idle; 0 leaves keep-alive off.
  std::chrono::seconds keep_alive{30};
  std::shared_ptr<TlsClientContext> tls;  // null: plain TCP
};

enum class IoState { kOk, kWantRead, kWantWrite, kEof, kError };

struct IoResult {
  std::size_t n = 0;
  IoState state = IoState::kOk;
  std::string error;  // with kError
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual int fd() const = 0;
  virtual IoResult Read(char* data, std::size_t size) = 0;
  virtual IoResult Write(const char* data, std::size_t size) = 0;
  // Ends the connection for both directions (a thread blocked on it wakes).
  virtual void Shutdown() = 0;

  // Every byte, waiting for room up to `limit` in all.
  Status WriteAll(std::string_view bytes, std::chrono::milliseconds limit);
  // What arrives first, waiting up to `limit`: at least one byte, or the end of the stream (0).
  Result<std::size_t> ReadSome(char* data, std::size_t size, std::chrono::milliseconds limit);

  const std::string& remote_address() const { return remote_address_; }

 protected:
  std::string remote_address_;
};

// "host:port". Errors name the address: "dial tcp <address>: <reason>", with the kinds
// kTimeout, kUnavailable (refused, unreachable, TLS handshake or verification failed) or
// kInvalidArgument (an address that cannot be read).
Result<std::unique_ptr<Connection>> Dial(const std::string& address, const DialOptions& options);

}  // namespace orv::platform::netconn
