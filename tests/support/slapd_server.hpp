#pragma once
// A real slapd for tests: a generated configuration (mdb database loaded with slapadd) in a
// temporary directory, listening on free loopback ports, plain and LDAPS with a throwaway
// certificate authority. Never the system's service. The server dies with the test process.
//
//   orv::test_support::SlapdServer dir;   // base "dc=orv,dc=test", the users below
//   config: LDAPServer = "127.0.0.1", LDAPPort = std::to_string(dir.port())
//   LDAPS:  platform::ldap::SetTrustedCAFile(dir.tls().ca_cert), port = dir.tls_port()
//
// Users under "ou=people,dc=orv,dc=test" (uid, password, what sets them apart):
//   alice / alice-pw   mail, givenName, sn, two "ou" values, departmentNumber "eng"
//   bob   / bob-pw     no mail, departmentNumber "eng"
//   carol@example.org / carol-pw   no mail
//   star* / star-pw    a "*" in its uid
// Groups under "ou=groups" (groupOfNames): "admins" (alice), "staff" (alice, bob).
// The service account is the root DN admin_dn() / admin_password().
#include <sys/types.h>

#include <string>

#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

class SlapdServer {
 public:
  // `extra_ldif` is loaded after the built-in entries.
  explicit SlapdServer(std::string extra_ldif = "");
  ~SlapdServer();
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  const TlsFiles& tls() const { return tls_; }
  static constexpr const char* suffix() { return "dc=orv,dc=test"; }
  static constexpr const char* people() { return "ou=people,dc=orv,dc=test"; }
  static constexpr const char* admin_dn() { return "cn=admin,dc=orv,dc=test"; }
  static constexpr const char* admin_password() { return "admin-pw"; }

 private:
  std::string LogTail() const;

  TempDir dir_;
  TlsFiles tls_;
  int port_ = 0;
  int tls_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orv::test_support
