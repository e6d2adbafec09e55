#pragma once
// A directory connection over libldap: dial (plain or LDAPS), simple bind, search, close.
// One connection belongs to one caller at a time.
//
//   auto conn = Connection::Dial({.host = "dir.example", .port = "636", .tls = true});
//   if (!conn) ...;   // conn.error(): unreachable, TLS refused, bad address
//   auto bound = conn->Bind("uid=ann,ou=people,dc=example", password);
//   auto found = conn->Search({.base = ..., .scope = Scope::kSubtree, .filter = ...});
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::platform::ldap {

// Limits that apply when the caller sets none: a directory that does not answer ends the
// attempt instead of holding its thread.
inline constexpr std::chrono::milliseconds kDialTimeout{5000};
inline constexpr std::chrono::milliseconds kOperationTimeout{10000};

struct DialOptions {
  std::string host;  // name or address; with TLS also the name the certificate must carry
  std::string port;  // as text
  bool tls = false;        // TLS from the first byte (LDAPS)
  bool start_tls = false;  // a plain connection turned to TLS (StartTLS) before any other use
  std::chrono::milliseconds dial_timeout = kDialTimeout;
  std::chrono::milliseconds operation_timeout = kOperationTimeout;
};

enum class Scope { kBase = 0, kOneLevel = 1, kSubtree = 2 };
enum class Deref { kNever = 0, kSearching = 1, kFinding = 2, kAlways = 3 };

struct SearchRequest {
  std::string base;
  Scope scope = Scope::kBase;
  Deref deref = Deref::kNever;
  int size_limit = 0;  // 0: the server's
  int time_limit = 0;  // seconds the server may spend; 0: the server's
  bool types_only = false;
  std::string filter = "(objectclass=*)";
  std::vector<std::string> attributes;  // empty: all user attributes
};

struct Attribute {
  std::string name;
  std::vector<std::string> values;
};

struct Entry {
  std::string dn;
  std::vector<Attribute> attributes;  // in the order the directory sent them
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects (and completes the TLS handshake); kUnavailable or kTimeout when the directory
  // cannot be reached, kInvalidArgument for an address libldap refuses.
  static Result<std::unique_ptr<Connection>> Dial(const DialOptions& options);

  // Simple bind. An empty password is refused here without asking the directory: LDAP
  // would take it as an unauthenticated bind, which proves nothing.
  Status Bind(std::string_view dn, std::string_view password);
  Result<std::vector<Entry>> Search(const SearchRequest& request);
  // Ends the session; later calls fail with kClosed.
  void Close();

 private:
  struct Handle;
  explicit Connection(std::unique_ptr<Handle> handle, std::chrono::milliseconds op_timeout);
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds operation_timeout_;
};

// A PEM file of certificate authorities that TLS connections opened from now on trust,
// instead of the system's (empty: the system's again).
Status SetTrustedCAFile(const std::string& path);

}  // namespace orv::platform::ldap
