#pragma once
// Settings of a Redis client. A zero value means the client's default.
#include <chrono>
#include <string>
#include <vector>

namespace orv::platform::redis {

struct TlsOptions {
  bool enabled = false;
  // Accept any server certificate (no chain or host name check).
  bool insecure_skip_verify = false;
  // PEM file of trusted roots; empty means the system's default store.
  std::string ca_file;
};

struct Options {
  // "host:port" (IPv6 as "[::1]:6379"). Single node: the first; sentinel: the sentinels;
  // cluster: the seeds.
  std::vector<std::string> addrs;
  int db = 0;  // not used by the cluster client
  std::string password;
  std::chrono::milliseconds dial_timeout{0};   // default 5 s
  std::chrono::milliseconds read_timeout{0};   // default 3 s
  std::chrono::milliseconds write_timeout{0};  // default: the read timeout
  int pool_size = 0;                           // per node; default 10 per CPU
  std::chrono::milliseconds pool_timeout{0};   // wait for a free connection; default read + 1 s
  std::chrono::milliseconds idle_timeout{0};   // close connections idle this long; default 5 min
  int max_redirects = 0;                       // cluster MOVED/ASK hops; default 8
  std::string master_name;                     // sentinel: the monitored master's name
  TlsOptions tls;
};

}  // namespace orv::platform::redis
