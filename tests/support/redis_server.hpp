#pragma once
// Real Redis servers for tests: a single node, a master with a replica watched by sentinels,
// and a cluster, each on free loopback ports in a temporary directory that goes away with
// the object. Failures to start throw std::runtime_error with the end of the server's log,
// which GoogleTest reports as the test's failure.
//
//   orv::test_support::RedisServer redis;                        // plain
//   orv::test_support::RedisServer secured({.password = "pw"});  // requirepass
//   orv::test_support::RedisServer tls({.tls = true});           // TLS only; tls.tls().ca_cert
//   client options: addrs = {redis.address()}
//   redis.Command({"TTL", "k"})  -> "42"   (independent of the code under test)
//
//   orv::test_support::RedisSentinelSet sentinel;   // master, replica, one sentinel
//   options.master_name = sentinel.master_name(); options.addrs = sentinel.sentinel_addresses();
//   sentinel.FailOver();                            // kills the master, waits for the promotion
//
//   orv::test_support::RedisClusterSet cluster;     // three masters, all slots assigned
//   options.addrs = cluster.addresses();
//   cluster.BeginSlotMigration(slot, to);  // keys of `slot` now answer ASK on the old owner
//   cluster.FinishSlotMigration(slot, to); // the old owner answers MOVED
//
// Servers are started as children that die with the test process. Start them from the test's
// own thread (the one that later destroys them). redis-server, redis-sentinel, redis-cli and
// openssl are taken from PATH.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreeLoopbackPort();

struct ProgramResult {
  int status = -1;     // exit status; -1 when it could not run or was killed
  std::string output;  // standard output and error together
};
// Runs a program to its end (found on PATH).
ProgramResult RunProgram(const std::vector<std::string>& argv);

// A throwaway certificate authority and a server certificate it signed, valid for
// 127.0.0.1 and "localhost" (PEM files in `dir`). Each call makes a new, unrelated CA.
struct TlsFiles;
TlsFiles MakeTestCertificates(const std::string& dir);

struct TlsFiles {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
};

struct RedisOptions {
  std::string password;           // requirepass (and masterauth, for replicas)
  bool tls = false;               // TLS only, no plain port
  TlsFiles tls_files;             // with tls: the certificates; made fresh when empty
  std::vector<std::string> args;  // further redis-server arguments: {"--maxmemory", "1mb"}
};

// One redis-server.
class RedisServer {
 public:
  explicit RedisServer(RedisOptions options = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"
  const RedisOptions& options() const { return options_; }
  const TlsFiles& tls() const { return tls_; }
  const std::string& dir() const { return dir_.path(); }

  // Runs one command (password given first; `db` selected when not 0) and returns the reply
  // as `redis-cli --raw` prints it: arrays one item per line, nil as an empty text, errors
  // as their text. Plain servers are asked over a socket of our own (starting redis-cli
  // costs ~0.1 s on slow machines), TLS servers through redis-cli. Throws when the server
  // cannot be reached.
  std::string Command(const std::vector<std::string>& args, int db = 0) const;
  // The keys that match `pattern` (KEYS), in the server's order.
  std::vector<std::string> Keys(const std::string& pattern, int db = 0) const;
  // Runs redis-cli with these arguments after host, port, password and TLS options; output
  // without the final newline. Throws when redis-cli fails.
  std::string Cli(const std::vector<std::string>& args) const;

  void Stop();    // SIGTERM, wait for the exit
  void Kill();    // SIGKILL, wait for the exit
  void Start();   // after Stop/Kill: again on the same port with the same options
  void Pause();   // SIGSTOP: connections are accepted, nothing is answered
  void Resume();  // SIGCONT
  bool running() const { return pid_ > 0; }

 private:
  friend class RedisSentinelSet;
  friend class RedisClusterSet;
  struct Deferred {};
  RedisServer(Deferred, RedisOptions options);  // prepared, not started
  void Launch();                                // starts and waits for ready_marker_ in the log
  void LaunchOnFreePort();
  std::string LogTail() const;

  RedisOptions options_;
  TempDir dir_;
  TlsFiles tls_;
  std::vector<std::string> program_;  // argv before the generated arguments (empty: redis-server)
  std::string ready_marker_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct SentinelOptions {
  RedisOptions redis;  // for the master and the replica (password, TLS)
  int sentinels = 1;
  int down_after_ms = 400;
};

// A master, one replica and sentinels that watch them; ready once the sentinels know the
// replica, so a fail-over can start at once.
class RedisSentinelSet {
 public:
  explicit RedisSentinelSet(SentinelOptions options = {});
  ~RedisSentinelSet();

  const std::string& master_name() const { return master_name_; }
  std::vector<std::string> sentinel_addresses() const;
  RedisServer& master() { return *master_; }
  RedisServer& replica() { return *replica_; }
  RedisServer& sentinel(int i) { return *sentinels_.at(i); }
  // The master address the first sentinel names now.
  std::string CurrentMaster() const;
  // Kills the master and waits until the sentinels name the promoted replica; returns its
  // address.
  std::string FailOver();

 private:
  SentinelOptions options_;
  TempDir certs_;
  std::string master_name_ = "orvmaster";
  std::unique_ptr<RedisServer> master_;
  std::unique_ptr<RedisServer> replica_;
  std::vector<std::unique_ptr<RedisServer>> sentinels_;
};

// Cluster masters (no replicas) made with `redis-cli --cluster create`; ready once every
// node reports cluster_state:ok.
class RedisClusterSet {
 public:
  explicit RedisClusterSet(int masters = 3, RedisOptions options = {});
  ~RedisClusterSet();

  int size() const { return static_cast<int>(nodes_.size()); }
  std::vector<std::string> addresses() const;
  RedisServer& node(int i) { return *nodes_.at(i); }
  std::string NodeId(int i) const;
  // Index of the node that owns `slot` now.
  int Owner(int slot) const;
  // The owner of every slot (-1: none), from one CLUSTER NODES.
  std::vector<int> SlotOwners() const;
  // Marks `slot` as moving from its owner to node `to`: the owner answers ASK for keys it
  // does not hold.
  void BeginSlotMigration(int slot, int to);
  // Moves the keys of `slot` to node `to` and gives it the slot on every node.
  void FinishSlotMigration(int slot, int to);

 private:
  RedisOptions options_;
  TempDir certs_;
  std::vector<std::unique_ptr<RedisServer>> nodes_;
};

}  // namespace orv::test_support
