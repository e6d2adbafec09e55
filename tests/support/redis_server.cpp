/*
 * Runs redis-server and redis-sentinel as child processes, tells from their log when they are up,
 * and combines them into a watched master and replica or a cluster. Launch builds the arguments
 * for the port already chosen and Spawn forks; pid_ is the state that Launch, Stop and Kill share,
 * positive while there is a child to signal. Command talks over a raw socket or, with TLS, through
 * Cli, which runs redis-cli by way of RunProgram. The two sets poll their servers with WaitFor
 * until the replies show that replication, discovery or the cluster state has settled.
 */
#include "tests/support/redis_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orv::test_support {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a caller polling a log just finds no marker
// in it yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Tries a bind and gives the port up again at once, so the answer holds only for that moment.
// Failing to get a socket counts as not free.
bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Forks and execs argv with standard output and error going to `log_fd` (or a pipe end).
// The child is killed when this process dies.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd, const std::string& cwd) {
  // The pointers refer to the strings in `argv`, which outlive the exec. Building the array before
  // the fork leaves the child with little more than system calls to make.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is only sent for a parent that dies after the prctl. If it died between the
    // fork and that call, the child already has another parent and would live on, so it leaves by
    // itself.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for the child's exit up to `limit`; false when it is still running.
bool WaitExit(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr) {
  // waitpid has no time limit of its own, hence the polling every 5 ms. The child is looked at
  // before the clock, so a limit of 0 is a single check that does not sleep.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    // An error from waitpid means there is no such child left to wait for; it counts as ended,
    // with 0 as the status.
    if (r == pid || r < 0) {
      if (status) *status = st;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Polls `pred` every 20 ms. It runs at least once, and once more after a sleep that crosses the
// deadline, so a condition met during that last sleep still counts. An exception from `pred` ends
// the wait and reaches the caller.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Port 0 switches the plain listener off, so `port` speaks TLS only. Clients need no certificate
// of their own, and replication links use TLS as well, which a replica needs to reach a master
// without a plain port.
std::vector<std::string> TlsServerArgs(const TlsFiles& tls, int port) {
  return {"--port",
          "0",
          "--tls-port",
          std::to_string(port),
          "--tls-cert-file",
          tls.server_cert,
          "--tls-key-file",
          tls.server_key,
          "--tls-ca-cert-file",
          tls.ca_cert,
          "--tls-auth-clients",
          "no",
          "--tls-replication",
          "yes"};
}

}  // namespace

int FreeLoopbackPort() {
  // Random ports in a range below the kernel's ephemeral range make clashes between test
  // processes running at once unlikely; the bind test rules out listeners of the moment.
  // The cluster bus needs port + 10000 as well, so it is checked too.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  // Both ends are included, so the bus port checked below lies between 30000 and 40000, well
  // within the 65535 limit.
  std::uniform_int_distribution<int> pick(20000, 30000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = pick(rng);
    if (PortFree(port) && PortFree(port + 10000)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  int fds[2];
  // Spawn's dup2 copies do not inherit close-on-exec, so the program keeps its output while the
  // original pipe ends vanish at the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = -1;
  try {
    pid = Spawn(argv, fds[1], "");
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  ProgramResult result;
  char buf[4096];
  // The pipe is drained to its end before waitpid: a child with more output than the pipe holds
  // would otherwise block in its write while the parent waits for its exit.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that cannot be executed shows up as 127, the exit code of Spawn's child; death by a
  // signal becomes -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TlsFiles MakeTestCertificates(const std::string& dir) {
  TlsFiles files{dir + "/ca.crt", dir + "/server.crt", dir + "/server.key"};
  const std::string ca_key = dir + "/ca.key";
  const std::string csr = dir + "/server.csr";
  const std::string ext = dir + "/server.ext";
  WriteFile(ext,
            "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
            "basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n");
  // The order matters: the last step signs the request made by the second with the CA key and
  // certificate made by the first. -nodes leaves the keys unencrypted, so that a server can load
  // them without a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       ca_key,
       "-out",
       files.ca_cert,
       "-days",
       "2",
       "-subj",
       "/CN=orv test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", files.server_key, "-out", csr, "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", csr, "-CA", files.ca_cert, "-CAkey", ca_key,
       "-CAcreateserial", "-out", files.server_cert, "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    auto run = RunProgram(step);
    if (run.status != 0) throw std::runtime_error("openssl failed: " + run.output);
  }
  return files;
}

// Once the delegated constructor returns, the object counts as constructed, so its destructor runs
// even when the launch throws.
RedisServer::RedisServer(RedisOptions options) : RedisServer(Deferred{}, std::move(options)) {
  LaunchOnFreePort();
}

// Prepares everything but the process. RedisSentinelSet starts from here because it has to set
// program_, the marker and the port, and write a configuration file into dir_, before Launch.
RedisServer::RedisServer(Deferred, RedisOptions options) : options_(std::move(options)) {
  if (options_.tls) {
    tls_ =
        options_.tls_files.ca_cert.empty() ? MakeTestCertificates(dir_.path()) : options_.tls_files;
  }
  ready_marker_ = "Ready to accept connections";
}

RedisServer::~RedisServer() {
  // The child is ended in the destructor's body, before the members go, so dir_ is still there for
  // as long as the server runs.
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);
    Kill();
  }
}

std::string RedisServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void RedisServer::LaunchOnFreePort() {
  // A port found free can be taken by someone else before the server binds it: try again.
  for (int attempt = 0;; ++attempt) {
    port_ = FreeLoopbackPort();
    try {
      Launch();
      return;
    } catch (const std::runtime_error&) {
      // Launch truncates the log only when it starts, so LogTail still shows why the last try
      // failed. Attempts 0 to 4 allow five ports in total; a failure for another reason is passed
      // on at once.
      if (attempt >= 4 || LogTail().find("Address already in use") == std::string::npos) throw;
    }
  }
}

// Works from port_, program_ and options_ as they stand, which is why Start can bring a server
// back on its old port. On failure it leaves pid_ at -1 and no child behind.
void RedisServer::Launch() {
  const std::string log = dir_.path() + "/server.log";
  std::vector<std::string> argv = program_;
  // With program_ set, that command line is used as it is: password, TLS and further arguments
  // from options_ are not added, and the program has to get them in another way, as the sentinels
  // do from their file.
  if (argv.empty()) {
    argv = {"redis-server",
            "--bind",
            "127.0.0.1",
            "--save",
            "",
            "--appendonly",
            "no",
            "--dir",
            dir_.path(),
            "--logfile",
            "",
            "--daemonize",
            "no",
            "--protected-mode",
            "no"};
    // Either branch binds port_, so address() is right for plain and TLS servers alike.
    if (options_.tls) {
      for (auto& a : TlsServerArgs(tls_, port_)) argv.push_back(std::move(a));
    } else {
      argv.insert(argv.end(), {"--port", std::to_string(port_)});
    }
    // A replica built from the same options needs masterauth to log in to its master, which asks
    // for this same password.
    if (!options_.password.empty()) {
      argv.insert(argv.end(),
                  {"--requirepass", options_.password, "--masterauth", options_.password});
    }
    // These come last so that a test can override a setting given above.
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  }
  // WriteFile truncates, so the ready marker of an earlier run is gone; otherwise a restart would
  // seem ready before the new process had bound its port.
  WriteFile(log, "");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + log);
  pid_ = Spawn(argv, fd, dir_.path());
  ::close(fd);
  // Either event ends the wait: the marker in the log or the child's exit. An exit also returns
  // true, just to stop polling early, and is told apart below by pid_ being -1.
  const bool ready = WaitFor(
      [&] {
        if (WaitExit(pid_, std::chrono::milliseconds(0))) {
          pid_ = -1;
          return true;
        }
        return ReadFile(log).find(ready_marker_) != std::string::npos;
      },
      std::chrono::seconds(15));
  // A child still alive after 15 s without the marker is killed here, so the exception does not
  // leave it holding the port.
  if (pid_ < 0 || !ready) {
    if (pid_ > 0) Kill();
    throw std::runtime_error(argv[0] + " did not start on port " + std::to_string(port_) + ":\n" +
                             LogTail());
  }
}

// Keeps the last 2000 bytes: of a 2500-byte log, "..." and the bytes from 500 on. The search for
// "Address already in use" after a failed launch sees only this part.
std::string RedisServer::LogTail() const {
  std::string text = ReadFile(dir_.path() + "/server.log");
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

namespace {

// A blocking loopback connection with a 5 s limit on every read and write.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The limits turn a server that is paused or hangs into an exception, where a plain blocking
    // read would hang the test.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
  }
  ~RawConnection() { ::close(fd_); }

  // Sends one command and returns its reply in redis-cli's raw form.
  std::string Call(const std::vector<std::string>& args) {
    // Encodes the command as an array of length-prefixed strings: {"GET", "k"} becomes *2, $3,
    // GET, $1, k, each ended by CR LF. Lengths count bytes, so arguments may hold spaces or line
    // breaks.
    std::string out = "*" + std::to_string(args.size()) + "\r\n";
    for (const auto& a : args) out += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a connection closed
    // by the server an error here, not a SIGPIPE that would end the test process.
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send to redis failed");
      sent += static_cast<std::size_t>(n);
    }
    // ReadReply ends items with a newline and Trim removes the last of them; blanks and line
    // breaks at the end of the value itself go with them.
    std::string text;
    ReadReply(text);
    return Trim(text);
  }

 private:
  char Byte() {
    // Refills only when all received bytes are used up, so one recv serves many calls and a reply
    // may be split at whatever point the network chooses.
    if (pos_ == buf_.size()) {
      buf_.resize(65536);
      const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n <= 0) throw std::runtime_error("redis closed the connection or did not answer");
      buf_.resize(static_cast<std::size_t>(n));
      pos_ = 0;
    }
    return buf_[pos_++];
  }
  std::string Line() {
    std::string line;
    for (char c = Byte(); c != '\r'; c = Byte()) line += c;
    Byte();  // '\n'
    return line;
  }
  void ReadReply(std::string& text) {
    const char type = Byte();
    std::string line = Line();
    if (type == '$') {
      // The payload is read by its length, so it may contain CR LF itself; the Line call then
      // consumes the CR LF that closes it. A nil has length -1 and no payload, and adds just the
      // newline that Trim later drops.
      const long len = std::stol(line);
      if (len >= 0) {
        for (long i = 0; i < len; ++i) text += Byte();
        Line();
      }
      text += "\n";
    } else if (type == '*') {
      // Nested arrays are flattened into the same list of lines. A nil array has count -1, so the
      // loop does not run and nothing is added.
      const long count = std::stol(line);
      for (long i = 0; i < count; ++i) ReadReply(text);
    } else {
      // Status, integer and error replies lose only their type byte: ":42" gives "42". An error is
      // therefore returned as text and does not throw.
      text += line + "\n";
    }
  }

  int fd_ = -1;
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::string> RedisServer::Keys(const std::string& pattern, int db) const {
  std::vector<std::string> keys;
  std::istringstream lines(Command({"KEYS", pattern}, db));
  for (std::string key; std::getline(lines, key);) {
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

std::string RedisServer::Command(const std::vector<std::string>& args, int db) const {
  // The raw socket speaks no TLS, so these servers are asked through redis-cli, with --raw to get
  // the same form of reply.
  if (options_.tls) {
    std::vector<std::string> cli;
    if (db != 0) cli = {"-n", std::to_string(db)};
    cli.push_back("--raw");
    cli.insert(cli.end(), args.begin(), args.end());
    return Cli(cli);
  }
  // A new connection per call means that no login or selected database carries over, so both are
  // redone here, the login first because a protected server refuses SELECT without it. Servers
  // with program_ set are not sent the password.
  RawConnection conn(port_);
  if (!options_.password.empty() && program_.empty()) conn.Call({"AUTH", options_.password});
  if (db != 0) conn.Call({"SELECT", std::to_string(db)});
  return conn.Call(args);
}

std::string RedisServer::Cli(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"redis-cli", "-h", "127.0.0.1", "-p", std::to_string(port_)};
  if (options_.tls) argv.insert(argv.end(), {"--tls", "--cacert", tls_.ca_cert});
  // RunProgram merges standard error into the output, so redis-cli's warning about a password on
  // the command line would end up in the reply if it were not switched off.
  if (!options_.password.empty() && program_.empty()) {
    argv.insert(argv.end(), {"-a", options_.password, "--no-auth-warning"});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProgram(argv);
  if (run.status != 0 || run.output.starts_with("Could not connect")) {
    throw std::runtime_error("redis-cli " + (args.empty() ? "" : args[0]) +
                             " failed: " + run.output);
  }
  return Trim(run.output);
}

void RedisServer::Stop() {
  // A paused process would not act on SIGTERM until continued, so SIGCONT goes first. After 10 s
  // without an exit SIGKILL follows. port_ stays as it is for a later Start.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  if (!WaitExit(pid_, std::chrono::seconds(10))) {
    ::kill(pid_, SIGKILL);
    WaitExit(pid_, std::chrono::seconds(10));
  }
  pid_ = -1;
}

void RedisServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting reaps the child, so its listening port is released by the time a caller restarts it or
  // looks for a fail-over.
  WaitExit(pid_, std::chrono::seconds(10));
  pid_ = -1;
}

void RedisServer::Start() {
  if (pid_ > 0) return;
  // Launch and not LaunchOnFreePort: clients already hold this address, so a port taken in the
  // meantime is an error and not a reason to move.
  Launch();
}

void RedisServer::Pause() {
  // pid_ is kept, so running() stays true for a paused server.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// ---- sentinel ----

RedisSentinelSet::RedisSentinelSet(SentinelOptions options) : options_(std::move(options)) {
  // One CA for the whole set: the replica and the sentinels verify the master with it.
  if (options_.redis.tls && options_.redis.tls_files.ca_cert.empty()) {
    options_.redis.tls_files = MakeTestCertificates(certs_.path());
  }
  // No pause before the first full sync (the server waits 5 s by default for more replicas).
  RedisOptions master_options = options_.redis;
  master_options.args.insert(master_options.args.end(), {"--repl-diskless-sync-delay", "0"});
  master_ = std::make_unique<RedisServer>(master_options);
  // The master has to be up first, since the replica's arguments need its port.
  RedisOptions replica_options = options_.redis;
  replica_options.args.insert(replica_options.args.end(),
                              {"--replicaof", "127.0.0.1", std::to_string(master_->port())});
  replica_ = std::make_unique<RedisServer>(replica_options);
  if (!WaitFor(
          [&] {
            return replica_->Command({"INFO", "replication"}).find("master_link_status:up") !=
                   std::string::npos;
          },
          std::chrono::seconds(15))) {
    throw std::runtime_error("replica did not sync with its master");
  }
  // After a full sync the master streams writes only once the replica's next acknowledgement
  // arrives (up to a second later): wait for a write to reach the replica.
  master_->Command({"SET", "orv-test-probe", "1"});
  if (master_->Command({"WAIT", "1", "4000"}) != "1") {
    throw std::runtime_error("replica does not receive the master's writes");
  }
  master_->Command({"DEL", "orv-test-probe"});

  // A majority of the sentinels: 1 of 1, 2 of 2, 2 of 3, 3 of 5.
  const int quorum = options_.sentinels / 2 + 1;
  for (int i = 0; i < options_.sentinels; ++i) {
    RedisOptions sentinel_options;
    sentinel_options.tls = options_.redis.tls;
    sentinel_options.tls_files = options_.redis.tls_files;
    auto sentinel =
        std::unique_ptr<RedisServer>(new RedisServer(RedisServer::Deferred{}, sentinel_options));
    // A sentinel logs this when it begins to watch its master, which shows that the configuration
    // was read and accepted.
    sentinel->ready_marker_ = "+monitor master";
    sentinel->program_ = {"redis-sentinel", sentinel->dir() + "/sentinel.conf"};
    // The port is written in the configuration file, so a retry has to write the file anew; that
    // is why LaunchOnFreePort, which changes only port_, does not serve here.
    for (int attempt = 0;; ++attempt) {
      sentinel->port_ = FreeLoopbackPort();
      std::ostringstream conf;
      conf << "bind 127.0.0.1\nprotected-mode no\ndaemonize no\nlogfile \"\"\n"
           << "dir " << sentinel->dir() << "\n";
      if (options_.redis.tls) {
        const auto& t = sentinel->tls_;
        conf << "port 0\ntls-port " << sentinel->port_ << "\ntls-cert-file " << t.server_cert
             << "\ntls-key-file " << t.server_key << "\ntls-ca-cert-file " << t.ca_cert
             << "\ntls-auth-clients no\ntls-replication yes\n";
      } else {
        conf << "port " << sentinel->port_ << "\n";
      }
      conf << "sentinel monitor " << master_name_ << " 127.0.0.1 " << master_->port() << " "
           << quorum << "\n"
           << "sentinel down-after-milliseconds " << master_name_ << " " << options_.down_after_ms
           << "\n"
           << "sentinel failover-timeout " << master_name_ << " 4000\n"
           << "sentinel parallel-syncs " << master_name_ << " 1\n";
      // Lets the sentinels log in to the master and the replica. They have no password themselves,
      // as sentinel_options carries none.
      if (!options_.redis.password.empty()) {
        conf << "sentinel auth-pass " << master_name_ << " " << options_.redis.password << "\n";
      }
      WriteFile(sentinel->dir() + "/sentinel.conf", conf.str());
      try {
        sentinel->Launch();
        break;
      } catch (const std::runtime_error&) {
        if (attempt >= 4 || sentinel->LogTail().find("Address already in use") == std::string::npos)
          throw;
      }
    }
    sentinels_.push_back(std::move(sentinel));
  }
  // Ready when every sentinel lists the replica as healthy and knows the other sentinels.
  const std::string replica_port = std::to_string(replica_->port());
  for (auto& sentinel : sentinels_) {
    if (!WaitFor(
            [&] {
              const std::string replicas =
                  sentinel->Command({"SENTINEL", "replicas", master_name_});
              const std::string master = sentinel->Command({"SENTINEL", "master", master_name_});
              // In raw form a field's name and value stand on successive lines, so with three
              // sentinels this looks for "num-other-sentinels", a newline and 2.
              const auto others =
                  master.find("num-other-sentinels\n" + std::to_string(options_.sentinels - 1));
              return replicas.find(replica_port) != std::string::npos &&
                     replicas.find("disconnected") == std::string::npos &&
                     replicas.find("s_down") == std::string::npos && others != std::string::npos;
            },
            std::chrono::seconds(20))) {
      throw std::runtime_error("sentinel did not discover the replica:\n" + sentinel->LogTail());
    }
  }
}

// Members go in reverse order of declaration: sentinels, replica, master and last certs_, so the
// shared certificates outlive the servers that use them.
RedisSentinelSet::~RedisSentinelSet() = default;

std::vector<std::string> RedisSentinelSet::sentinel_addresses() const {
  std::vector<std::string> out;
  for (const auto& s : sentinels_) out.push_back(s->address());
  return out;
}

// The reply has the host and the port on separate lines; joined, they have the form of address(),
// so FailOver can compare the two.
std::string RedisSentinelSet::CurrentMaster() const {
  std::istringstream lines(
      sentinels_.front()->Command({"SENTINEL", "get-master-addr-by-name", master_name_}));
  std::string host, port;
  std::getline(lines, host);
  std::getline(lines, port);
  return host + ":" + port;
}

// master_ and replica_ do not change places: afterwards master() is still the killed server and
// replica() the one that acts as master.
std::string RedisSentinelSet::FailOver() {
  const std::string old_master = master_->address();
  master_->Kill();
  std::string now;
  if (!WaitFor(
          [&] {
            now = CurrentMaster();
            return now != old_master;
          },
          std::chrono::seconds(30))) {
    throw std::runtime_error("no fail-over happened:\n" + sentinels_.front()->LogTail());
  }
  // A sentinel naming the new address does not by itself show that the replica has taken the role,
  // so the replica is asked as well; ROLE puts the role on its first line.
  if (!WaitFor([&] { return replica_->Command({"ROLE"}).starts_with("master"); },
               std::chrono::seconds(10))) {
    throw std::runtime_error("the promoted replica does not act as master");
  }
  return now;
}

// ---- cluster ----

RedisClusterSet::RedisClusterSet(int masters, RedisOptions options) : options_(std::move(options)) {
  // The nodes share one CA because they also connect to each other over TLS and have to verify one
  // another.
  if (options_.tls && options_.tls_files.ca_cert.empty()) {
    options_.tls_files = MakeTestCertificates(certs_.path());
  }
  RedisOptions node_options = options_;
  node_options.args.insert(node_options.args.end(),
                           {"--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf",
                            "--cluster-node-timeout", "2000"});
  if (node_options.tls) node_options.args.insert(node_options.args.end(), {"--tls-cluster", "yes"});
  std::vector<std::string> create = {"--cluster", "create"};
  for (int i = 0; i < masters; ++i) {
    nodes_.push_back(std::make_unique<RedisServer>(node_options));
    create.push_back(nodes_.back()->address());
  }
  create.insert(create.end(), {"--cluster-replicas", "0", "--cluster-yes"});
  // Going through the first node's Cli supplies the password and TLS options. --cluster-yes
  // accepts the proposed slot layout, which redis-cli would otherwise ask about.
  nodes_.front()->Cli(create);
  // Nodes learn of one another by gossip, so each is asked for its own view; one that says ok does
  // not speak for the rest.
  for (auto& node : nodes_) {
    if (!WaitFor(
            [&] {
              const std::string info = node->Command({"CLUSTER", "INFO"});
              return info.find("cluster_state:ok") != std::string::npos &&
                     info.find("cluster_known_nodes:" + std::to_string(masters)) !=
                         std::string::npos;
            },
            std::chrono::seconds(20))) {
      throw std::runtime_error("cluster did not come up:\n" + node->LogTail());
    }
  }
}

RedisClusterSet::~RedisClusterSet() = default;

std::vector<std::string> RedisClusterSet::addresses() const {
  std::vector<std::string> out;
  for (const auto& n : nodes_) out.push_back(n->address());
  return out;
}

std::string RedisClusterSet::NodeId(int i) const {
  return nodes_.at(i)->Command({"CLUSTER", "MYID"});
}

std::vector<int> RedisClusterSet::SlotOwners() const {
  // CLUSTER NODES: "<id> <ip:port@bus> <flags> <master> <ping> <pong> <epoch> <link> <slots>..."
  // where each slot item is "n", "a-b" or "[n->-id]" / "[n-<-id]" for a migration.
  std::vector<int> owners(16384, -1);
  std::istringstream lines(nodes_.front()->Command({"CLUSTER", "NODES"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> items;
    for (std::string item; fields >> item;) items.push_back(item);
    // Slots start at the ninth field, so a shorter line is a node without slots.
    if (items.size() < 9) continue;
    const int port = std::atoi(items[1].substr(items[1].rfind(':') + 1).c_str());
    int node = -1;
    for (int n = 0; n < size(); ++n) {
      if (nodes_[n]->port() == port) node = n;
    }
    for (std::size_t i = 8; i < items.size() && node >= 0; ++i) {
      // A migration marker does not change ownership: until the migration is finished the slot
      // still counts for the old owner.
      if (items[i].front() == '[') continue;
      // For "5461-10922" atoi stops at the dash, so start is 5461 and end 10922. A lone "42" has
      // no dash and is both start and end.
      const auto dash = items[i].find('-');
      const int start = std::atoi(items[i].c_str());
      const int end = dash == std::string::npos ? start : std::atoi(items[i].c_str() + dash + 1);
      for (int slot = start; slot <= end && slot < 16384; ++slot) owners[slot] = node;
    }
  }
  return owners;
}

int RedisClusterSet::Owner(int slot) const {
  // The answer is the first node's view, fetched anew on each call. A slot outside 0 to 16383
  // makes at() throw.
  const int owner = SlotOwners().at(slot);
  if (owner < 0) throw std::runtime_error("no node owns slot " + std::to_string(slot));
  return owner;
}

void RedisClusterSet::BeginSlotMigration(int slot, int to) {
  const int from = Owner(slot);
  const std::string s = std::to_string(slot);
  // The target is prepared first: once the owner is marked MIGRATING it sends clients on with ASK,
  // and the target has to be ready to take them.
  nodes_.at(to)->Command({"CLUSTER", "SETSLOT", s, "IMPORTING", NodeId(from)});
  nodes_.at(from)->Command({"CLUSTER", "SETSLOT", s, "MIGRATING", NodeId(to)});
}

void RedisClusterSet::FinishSlotMigration(int slot, int to) {
  const int from = Owner(slot);
  const std::string s = std::to_string(slot);
  // Moves up to 100 keys at a time until the slot is empty: 250 keys take batches of 100, 100 and
  // 50, and the next query finds none. The old owner must hold no keys of the slot before it can
  // give it away.
  for (;;) {
    std::istringstream lines(nodes_.at(from)->Command({"CLUSTER", "GETKEYSINSLOT", s, "100"}));
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) keys.push_back(line);
    }
    if (keys.empty()) break;
    std::vector<std::string> migrate = {
        "MIGRATE", "127.0.0.1", std::to_string(nodes_.at(to)->port()), "", "0", "5000"};
    if (!options_.password.empty()) migrate.insert(migrate.end(), {"AUTH", options_.password});
    // KEYS takes the rest of the arguments as key names, so AUTH has to stand before it.
    migrate.push_back("KEYS");
    migrate.insert(migrate.end(), keys.begin(), keys.end());
    nodes_.at(from)->Command(migrate);
  }
  // The target takes the slot before the old owner lets go, so a client redirected with MOVED
  // arrives at a node that already serves it. The other nodes are told directly, which saves
  // waiting for gossip to reach them.
  const std::string id = NodeId(to);
  nodes_.at(to)->Command({"CLUSTER", "SETSLOT", s, "NODE", id});
  nodes_.at(from)->Command({"CLUSTER", "SETSLOT", s, "NODE", id});
  for (int n = 0; n < size(); ++n) {
    if (n != to && n != from) nodes_.at(n)->Command({"CLUSTER", "SETSLOT", s, "NODE", id});
  }
}

}  // namespace orv::test_support
