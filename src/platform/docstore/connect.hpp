#pragma once
// Choosing and opening an engine from a store URL:
//   mongodb://host[:port][,host...]/database?options   a MongoDB deployment (libmongoc)
//   mongodb+srv://cluster.example.com/database          the same, hosts from DNS SRV records
//   embedded:<directory>                                the embedded engine: one SQLite file
//                                                       per database in <directory>
// The embedded URL names no database; its default database is "orv" (<directory>/orv.db).
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/store.hpp"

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

// Parses without connecting; a bad URL gives the parser's error text.
Result<ParsedUrl> ParseUrl(std::string_view url);

// Opens the engine the URL names and checks that it answers (a MongoDB deployment within
// the connect time-out). Errors of unreachable servers are connection errors.
Result<std::shared_ptr<Client>> Connect(std::string_view url, const ConnectOptions& options);

}  // namespace orv::platform::docstore
