/*
 * Builds a private directory server in a temporary folder and keeps it running for as long as its
 * object lives. The constructor works in a fixed order: folders and certificates, ports,
 * configuration, an offline load of the entries, then the server process itself, polled until both
 * its ports accept connections. Output of the server goes to a log in the same folder, and its
 * tail is put into the exception when startup fails. The destructor stops the process before the
 * folder is removed.
 */
#include "tests/support/slapd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"

namespace orv::test_support {
namespace {

// Parents stand before their children, because the entries are added in this order and an entry
// needs its parent to exist. A blank line ends each record, so a new one must keep that
// separation.
constexpr const char* kEntries = R"(dn: dc=orv,dc=test
objectClass: dcObject
objectClass: organization
dc: orv
o: Orv test directory

dn: ou=people,dc=orv,dc=test
objectClass: organizationalUnit
ou: people

dn: ou=groups,dc=orv,dc=test
objectClass: organizationalUnit
ou: groups

dn: uid=alice,ou=people,dc=orv,dc=test
objectClass: inetOrgPerson
uid: alice
cn: Alice Archer
givenName: Alice
sn: Archer
mail: alice@orv.test
ou: admins
ou: staff
departmentNumber: eng
userPassword: alice-pw

dn: uid=bob,ou=people,dc=orv,dc=test
objectClass: inetOrgPerson
uid: bob
cn: Bob Baker
sn: Baker
departmentNumber: eng
userPassword: bob-pw

dn: uid=carol@example.org,ou=people,dc=orv,dc=test
objectClass: inetOrgPerson
uid: carol@example.org
cn: Carol Cook
sn: Cook
userPassword: carol-pw

dn: uid=star*,ou=people,dc=orv,dc=test
objectClass: inetOrgPerson
uid: star*
cn: Star
sn: Star
userPassword: star-pw

dn: cn=admins,ou=groups,dc=orv,dc=test
objectClass: groupOfNames
cn: admins
member: uid=alice,ou=people,dc=orv,dc=test

dn: cn=staff,ou=groups,dc=orv,dc=test
objectClass: groupOfNames
cn: staff
member: uid=alice,ou=people,dc=orv,dc=test
member: uid=bob,ou=people,dc=orv,dc=test
)";

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Tells whether something listens on the loopback port by opening a connection and closing it at
// once. No data is sent, so on the LDAPS port this proves a listener but no TLS handshake.
bool SlapdAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

SlapdServer::SlapdServer(std::string extra_ldif) {
  namespace fs = std::filesystem;
  const std::string& dir = dir_.path();
  fs::create_directories(dir + "/db");
  fs::create_directories(dir + "/tls");
  tls_ = MakeTestCertificates(dir + "/tls");
  port_ = FreeLoopbackPort();
  // The second pick can return the first port again, as nothing is bound to it yet; slapd could
  // not listen twice on one address, so draw until they differ.
  do tls_port_ = FreeLoopbackPort();
  while (tls_port_ == port_);

  const std::string conf = dir + "/slapd.conf";
  // The order matters to slapd: schemas and the mdb module come before the database that uses
  // them, and the lines after "database" belong to it. Of the access rules the first match wins,
  // so the userPassword rule must precede the general one. Its "anonymous auth" lets a client bind
  // with a password without being able to read it.
  WriteText(conf,
            "include /etc/ldap/schema/core.schema\n"
            "include /etc/ldap/schema/cosine.schema\n"
            "include /etc/ldap/schema/inetorgperson.schema\n"
            "include /etc/ldap/schema/nis.schema\n"
            "modulepath /usr/lib/ldap\n"
            "moduleload back_mdb\n"
            "pidfile " +
                dir +
                "/slapd.pid\n"
                "TLSCACertificateFile " +
                tls_.ca_cert +
                "\n"
                "TLSCertificateFile " +
                tls_.server_cert +
                "\n"
                "TLSCertificateKeyFile " +
                tls_.server_key +
                "\n"
                "database mdb\n"
                "maxsize 16777216\n"
                "suffix \"" +
                suffix() +
                "\"\n"
                "rootdn \"" +
                admin_dn() +
                "\"\n"
                "rootpw " +
                admin_password() +
                "\n"
                "directory " +
                dir +
                "/db\n"
                "access to attrs=userPassword by self write by anonymous auth by * none\n"
                "access to * by * read\n");
  // The built-in text ends with one newline; the extra one makes the blank line that keeps the
  // first record of extra_ldif apart from the last built-in one.
  WriteText(dir + "/data.ldif", std::string(kEntries) + "\n" + extra_ldif);
  // Loading happens before slapd starts, because slapadd writes the database files directly and
  // must not share them with a running server.
  auto loaded = RunProgram({"slapadd", "-q", "-f", conf, "-l", dir + "/data.ldif"});
  if (loaded.status != 0) throw std::runtime_error("slapadd failed: " + loaded.output);

  const std::string log = dir + "/slapd.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + log);
  const std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) +
                           "/ ldaps://127.0.0.1:" + std::to_string(tls_port_) + "/";
  // With -d slapd stays in the foreground even at level 0. Otherwise it would detach, and pid_
  // would name a parent that has already exited.
  std::vector<std::string> argv = {"slapd", "-f", conf, "-h", urls, "-d", "0"};
  // Both output streams share the log descriptor, and the parent's own copy is closed once the
  // child has been started.
  pid_ = SpawnChild(argv, {.output_fd = fd, .error_fd = fd, .sbin_fallback = true});
  ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!(SlapdAccepts(port_) && SlapdAccepts(tls_port_))) {
    int status = 0;
    // WNOHANG makes this a mere look: 0 while slapd runs, its pid once it has ended, for example
    // after rejecting the configuration. That reports the failure at once instead of after 15
    // seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("slapd exited:\n" + LogTail());
    }
    // A constructor that throws gets no destructor call, so the child must be killed and reaped
    // here. The log text is read before dir_ is destroyed and takes the file with it.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("slapd did not listen on " + urls + ":\n" + LogTail());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SlapdServer::~SlapdServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Allows 250 waits of 20 ms, about 5 seconds, for an orderly shutdown before SIGKILL. Members
  // are destroyed after this body, so slapd has ended by the time dir_ removes its files.
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Returns the whole log up to 2000 bytes, otherwise "..." and the last 2000. A missing log gives
// an empty string.
std::string SlapdServer::LogTail() const {
  std::ifstream in(dir_.path() + "/slapd.log");
  std::ostringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 2000 ? "..." + all.substr(all.size() - 2000) : all;
}

}  // namespace orv::test_support
