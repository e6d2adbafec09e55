#pragma once
// A stand-in MongoDB server for tests (tests/support/mongo_standin.py, run with Debian's
// /usr/bin/python3): mockupdb speaks the wire protocol, mongomock answers the queries. It
// listens on a free loopback port and ends with this object.
#include <memory>
#include <string>

namespace orv::test {

class MongoStandIn {
 public:
  struct Options {
    std::string version = "4.4.0";  // what buildInfo reports
    bool restricted = false;        // "features" answers code 303
  };

  // nullptr (with the reason in *why) when the stand-in cannot run here.
  static std::unique_ptr<MongoStandIn> Start(const Options& options, std::string* why);
  ~MongoStandIn();

  int port() const { return port_; }
  // "mongodb://127.0.0.1:<port>/<database>" with short time-outs for tests.
  std::string Url(const std::string& database) const;

 private:
  MongoStandIn() = default;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it (for connection failures).
int ClosedLoopbackPort();

}  // namespace orv::test
