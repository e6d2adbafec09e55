#pragma once
// The threads on which a platform/http server ran a handler, for the tests of where its
// connections are served. Give the server `serve_inline` for every request, so that the handler
// runs on the I/O thread that serves its connection.
//
//   ServingThreads threads;
//   Running server(threads.Answer("hi"), options);
//   ...
//   EXPECT_EQ(threads.Count(), options.io_threads);
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/http/server/server.hpp"

namespace orv::platform::http::testing {

class ServingThreads {
 public:
  // A handler that answers `body` and notes the thread it runs on; it uses this object, which
  // must outlive the server.
  Handler Answer(std::string body) {
    return [this, body = std::move(body)](Request&, Response& response) {
      {
        std::lock_guard lock(mu_);
        seen_.insert(std::this_thread::get_id());
      }
      response.Write(body);
    };
  }
  // How many threads have run the handler.
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

 private:
  std::mutex mu_;
  std::set<std::thread::id> seen_;
};

}  // namespace orv::platform::http::testing
