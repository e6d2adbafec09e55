#pragma once
// The finished server program, started for a test as a user starts it: in a scratch folder of
// its own, with a configuration file naming an embedded store there, the given Redis and
// home_dir, and waited for until GET /hello answers. Ended with SIGTERM when the object goes.
//
//   test_support::RedisServer redis;
//   test_support::StartedProgram server(ORV_PROGRAM, ORV_HOME_DIR, redis.port());
//   ASSERT_EQ(server.hello_status(), "HTTP/1.1 200 OK");
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

class StartedProgram {
 public:
  // With `cpus`, the program runs on those CPUs alone (its affinity mask, as taskset sets it).
  StartedProgram(const std::string& program, const std::string& home_dir, int redis_port,
                 const std::vector<int>& cpus = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // The status line of the first answer to /hello; empty when none came (the program ended
  // or a minute passed).
  const std::string& hello_status() const { return hello_status_; }

  // A file of /proc/<pid>/ (such as "maps"), read whole.
  std::string ProcFile(const std::string& name) const;
  // The names of the program's threads.
  std::vector<std::string> ThreadNames() const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string hello_status_;
};

}  // namespace orv::test_support
