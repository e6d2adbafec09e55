#pragma once
// A tiny HTTP/1.1 server on a free loopback port for tests: answers GET requests from a
// fixed table of paths (anything else is 404) and counts the requests per path.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orv::testing {

class HttpStub {
 public:
  struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string body;
  };

  HttpStub();
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  void Set(const std::string& path, Answer answer);
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;
  int Hits(const std::string& path) const;

 private:
  void Serve();
  void Handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
  std::thread thread_;
};

}  // namespace orv::testing
