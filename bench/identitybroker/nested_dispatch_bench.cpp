// What a nested call of the in-process identity broker costs against the same request sent
// over a kept-alive loopback connection: POST /api/sso (a sign-in nonce, the call every
// dashboard sign-in makes) through the real access chain, a real Redis and the embedded store,
// both ways in one process and one run. Rounds of each take turns, so that a change in machine
// load hits both; the figures are the medians.
//
//   orv_bench_identitybroker <redis port> <scratch dir> [requests per round] [rounds]
//
// Prints microseconds per request each way and the ratio nested/loopback (aim: at most 1.0).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/global.hpp"
#include "dashboard/access/access_registration.hpp"
#include "dashboard/access/audit_log.hpp"
#include "dashboard/access/permissions.hpp"
#include "dashboard/access/sessions.hpp"
#include "dashboard/route_tables/route_tables.hpp"
#include "dashboard/services/mongo.hpp"
#include "dashboard/services/redis_connection.hpp"
#include "dashboard/sso/api/handlers.hpp"
#include "dashboard/sso/api/internal_dispatch.hpp"
#include "dashboard/users/organisation.hpp"
#include "dashboard/users/user.hpp"
#include "dashboard/web/routes.hpp"
#include "platform/http/server/server.hpp"

namespace dash = orv::dashboard;
namespace http = orv::platform::http;
using Clock = std::chrono::steady_clock;

namespace {

// One kept-alive connection that sends a request and reads its answer (Content-Length framed).
class KeptAlive {
 public:
  // Connects at once and ends the program on failure, as there is nothing to compare without the
  // connection.
  explicit KeptAlive(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    // Without TCP_NODELAY the kernel may hold back small segments, and that delay would be counted
    // as the cost of the loopback way.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~KeptAlive() { ::close(fd_); }

  // The status of the answer.
  int Exchange(const std::string& request) {
    // send may accept only part of the request, so the rest is offered again. A failure here or in
    // recv yields 0, which the caller treats like any other status that is not 200.
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, 0);
      if (n <= 0) return 0;
      sent += static_cast<std::size_t>(n);
    }
    // Nothing of a following answer can be lost here, since the next request is sent only after
    // the previous answer is complete.
    buffer_.clear();
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char chunk[16384];
    while (true) {
      if (head_end == std::string::npos) {
        head_end = buffer_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          auto at = buffer_.find("Content-Length: ");
          // Tries the lower-case spelling if the first is absent or was found beyond the head, in
          // the body.
          if (at == std::string::npos || at > head_end) at = buffer_.find("content-length: ");
          // The header name with its colon and space is 16 characters long. npos is the largest
          // value, so a missing header also fails the comparison and gives length 0.
          length = at < head_end ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
        }
      }
      // The 4 is the blank line that ends the head: with head_end 100 and a length of 20, the
      // answer is complete at 124 bytes.
      if (head_end != std::string::npos && buffer_.size() >= head_end + 4 + length) break;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // The status code follows "HTTP/1.1 ", which is 9 characters.
    return std::atoi(buffer_.c_str() + 9);
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// Sorts its own copy, so the caller's order is kept. Seven values give the fourth smallest; an
// even count gives the upper of the two middle ones. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <redis port> <scratch dir> [requests per round] [rounds]\n",
                 argv[0]);
    return 2;
  }
  const int redis_port = std::atoi(argv[1]);
  const std::string dir = argv[2];
  // By default 7 rounds of 2000 requests are measured each way, after one unmeasured round of
  // each.
  const int per_round = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 7;

  // Has to come before the store and Redis connect below, as those calls are given no address.
  orv::config::SetGlobal([&](orv::config::Config& c) {
    c.RedisHost = "127.0.0.1";
    c.RedisPort = redis_port;
    c.AdminSecret = "bench-admin-secret";
    c.MongoURL = "embedded:" + dir + "/store";
  });
  if (!dash::services::Store().ConnectWithDefaultDatabase()) {
    std::fprintf(stderr, "no store\n");
    return 1;
  }
  dash::services::RedisConn.Connect();
  dash::services::NonceConn.Connect();
  dash::access::CompileMatchGroups();
  dash::access::InitAuditLog();  // off: both ways measure the chain without the audit file

  // The access chain and the handlers are registered before the routes are generated from the
  // environment that holds this registry.
  auto registry = std::make_shared<dash::web::Registry>();
  dash::access::RegisterAccessControl(*registry);
  dash::sso::api::RegisterHandlers(*registry);
  dash::web::RouteEnvironment env;
  env.registry = registry;
  env.tables = dash::route_tables::DashboardRouteTables();
  dash::web::SetRouteEnvironment(std::move(env));
  dash::web::GenerateRoutes();

  dash::users::OrganisationDocument org;
  org.OwnerName = "Bench";
  org.SSOEnabled = true;
  auto org_id = org.Add();
  dash::users::User user;
  user.EmailAddress = "bench@example.com";
  // An empty id only lets the user be filled in when adding the organisation failed; the check
  // below then stops the program.
  user.OrgID = org_id.value_or("");
  user.Active = true;
  user.Rights = {{"IsAdmin", "admin"}};
  // Evaluated left to right: the user is added only if the organisation exists, and the session is
  // made only for a user that was added.
  if (!org_id || !user.Add() || !dash::access::UserSessions.CreateAPISession(user)) {
    std::fprintf(stderr, "could not make the organisation and its user\n");
    return 1;
  }
  // Read only after the calls above, because nothing in this function sets the key. Both ways then
  // present the same one.
  const std::string key = user.AccessKey;
  const std::string body = R"({"ForSection":"dashboard","OrgID":")" + *org_id +
                           R"(","EmailAddress":"ann@example.com","DisplayName":"Ann"})";

  // Port 0 lets the system pick a free port, which the connection below asks the server for.
  auto server = http::Server::Listen("127.0.0.1", 0, {}, std::nullopt);
  if (!server) {
    std::fprintf(stderr, "listen: %s\n", server.error().message.c_str());
    return 1;
  }
  // Serve occupies its thread until Stop is called at the end, so the requests are sent from the
  // main thread.
  std::thread serving([&] { (void)(*server)->Serve(dash::web::ServedRoutes()); });

  // No Connection header is needed, since HTTP/1.1 keeps the connection open by default. The body
  // is the same text that the nested call gets.
  const std::string request = "POST /api/sso HTTP/1.1\r\nHost: localhost\r\nAuthorization: " + key +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body;
  KeptAlive connection((*server)->Port());
  // Returns the mean time per request of one round in microseconds. A single wrong status ends the
  // program, because a refused call does less work and would distort the comparison.
  auto nested_round = [&] {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) {
      auto answer = dash::sso::api::CustomDispatcherDashboard("/api/sso", "POST", key, body);
      if (answer.status != 200) {
        std::fprintf(stderr, "nested call answered %d: %s\n", answer.status, answer.body.c_str());
        std::exit(1);
      }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / per_round;
  };
  auto loopback_round = [&] {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) {
      if (int status = connection.Exchange(request); status != 200) {
        std::fprintf(stderr, "loopback call answered %d\n", status);
        std::exit(1);
      }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / per_round;
  };
  (void)nested_round();  // warm both paths up
  (void)loopback_round();
  std::vector<double> nested, loopback;
  for (int r = 0; r < rounds; ++r) {
    nested.push_back(nested_round());
    loopback.push_back(loopback_round());
  }
  // The ratio divides nested by loopback: 120 us against 150 us would print 0.80, the nested call
  // being the cheaper one.
  const double n = Median(nested), l = Median(loopback);
  std::printf("nested dispatch    %8.1f us/request\n", n);
  std::printf("loopback kept-alive %7.1f us/request\n", l);
  std::printf("ratio nested/loopback %.2f (aim: at most 1.0)\n", n / l);
  (*server)->Stop();
  // A std::thread that is still joinable when destroyed terminates the program, so it is joined
  // once Stop has been called.
  serving.join();
  // Detached only after the serving thread has ended.
  dash::services::Store().SetDB(nullptr);
  return 0;
}
