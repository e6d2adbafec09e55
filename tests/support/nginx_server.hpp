#pragma once
// A real nginx for tests: one master process (no workers, no daemon) with the given server
// blocks, in a temporary directory that goes away with the object. `{port}` in the blocks
// stands for a free loopback port chosen here, `{dir}` for the directory (certificates and
// files a block serves go there). Started with the object; ready when the port answers.
// Throws std::runtime_error with the end of nginx's error log when it does not start.
//
//   test_support::NginxServer nginx("server { listen 127.0.0.1:{port} ssl http2; ... }",
//                                   [](const std::string& dir) { /* write files */ });
//   nginx.port()
#include <sys/types.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace orv::test_support {

class NginxServer {
 public:
  // `prepare` runs with the directory before nginx starts (for files the blocks name).
  explicit NginxServer(const std::string& servers,
                       const std::function<void(const std::string& dir)>& prepare = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  // nginx's error log, whole.
  std::string ErrorLog() const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orv::test_support
