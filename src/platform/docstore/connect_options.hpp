#pragma once
// What opening a store takes: the options of a connection and a store URL taken apart
// (the URLs are described in platform/docstore/connect/connect.hpp).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::docstore {

inline constexpr std::string_view kEmbeddedScheme = "embedded:";
inline constexpr std::string_view kEmbeddedDefaultDatabase = "orv";

struct TlsOptions {
  bool enabled = false;
  bool insecure_skip_verify = false;     // accept any server certificate
  bool allow_invalid_hostnames = false;  // verify the chain, not the host name
  std::string ca_file;                   // PEM roots that replace the system's
  std::string pem_key_file;              // client certificate chain and key
};

// Where reads go: strong (the primary), monotonic (the primary when it answers, else a
// secondary), eventual (any member).
enum class ReadMode { kStrong, kMonotonic, kEventual };

struct ConnectOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds socket_timeout{0};  // 0: the client's default
  TlsOptions tls;
  ReadMode read_mode = ReadMode::kStrong;
};

struct ParsedUrl {
  bool embedded = false;
  std::string directory;           // embedded
  std::vector<std::string> hosts;  // "host:port" for MongoDB URLs
  std::string database;            // the default database ("" if the URL names none)
};

}  // namespace orv::platform::docstore
