// Hostile requests against the running dashboard: each is answered (or the connection
// closed) without taking the server down, and none leaves lasting memory growth behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/test_socket.hpp"

namespace orv {
namespace {

using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;
using test_support::DashboardFixture;

constexpr const char* kSecret = "hostile-input-admin-secret";

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::string Nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

std::string Post(std::string_view target, const std::string& body,
                 std::string_view extra_headers = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nadmin-auth: " + kSecret +
         "\r\nContent-Type: application/json\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string Get(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n";
}

TEST(HostileInput, EveryRowIsAnsweredAndTheServerStaysUpWithBoundedMemory) {
  // The audit log's detailed dump reads every body the handlers refuse as well.
  test_support::TempDir audit_dir;
  const std::string audit_path = audit_dir.path() + "/audit.log";
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.Audit.Enabled = true;
    c.Audit.DetailedRecording = true;
    c.Audit.Path = audit_path;
  }});
  const std::string huge(70000, 'v');
  const std::string chunked_head =
      "POST /admin/organisations/ HTTP/1.1\r\nHost: localhost\r\nadmin-auth: " +
      std::string(kSecret) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Row {
    const char* name;
    std::string request;
    int status;     // the answer expected
    int times = 1;  // sent this often, one connection each
  };
  const Row rows[] = {
      {"header field too long", Get("/hello", "X-Big: " + huge + "\r\n"), 431},
      {"trailer field too long", chunked_head + "2\r\n{}\r\n0\r\nX-Big: " + huge + "\r\n\r\n", 400},
      {"bad chunk size", chunked_head + "zz\r\n{}\r\n0\r\n\r\n", 400},
      {"NUL in a header", Get("/hello", std::string("X-A: a\0b\r\n", 10)), 400},
      {"stray CR in a header", Get("/hello", "X-A: a\rb\r\n"), 400},
      {"two Host headers", Get("/hello", "Host: other\r\n"), 400},
      {"no Host", "GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
      {"member nested 20,000 deep",
       Post("/admin/organisations/",
            R"({"owner_name":"deep","org_options_meta":{"k":)" + Nested(20000) + "}}"),
       403},
      {"member nested 10,000 deep",
       Post("/admin/organisations/",
            R"({"owner_name":"deep","org_options_meta":{"k":)" + Nested(10000) + "}}"),
       403},
      {"5 MB of [", Post("/admin/organisations/", std::string(5 << 20, '[')), 403, 100},
      {"body over the limit", Post("/admin/organisations/", std::string(17 << 20, ' ')), 413},
      {"traversal", Get("/../../../../etc/passwd"), 404},
      {"encoded traversal", Get("/%2e%2e/%2e%2e/etc/passwd"), 404},
  };
  ASSERT_EQ(server.Get("/hello").status, 200);
  const std::size_t idle = ResidentBytes();
  for (const auto& row : rows) {
    for (int i = 0; i < row.times; ++i) {
      RawSocket s(server.port());
      ASSERT_TRUE(s.ok()) << row.name;
      s.Send(row.request);
      std::string reply = s.ReadResponse();
      ASSERT_EQ(StatusOf(reply), row.status) << row.name << ": " << reply.substr(0, 300);
    }
    EXPECT_EQ(server.Get("/hello").status, 200) << "after " << row.name;
    EXPECT_LT(ResidentBytes(), idle + (128u << 20)) << "after " << row.name;
  }
  // Nothing hostile was stored: the organisations still list.
  auto list = server.Get("/admin/organisations/", {{"admin-auth", kSecret}});
  EXPECT_EQ(list.status, 200) << list.body;
  // The refused bodies were audited, hidden as text that is not JSON.
  std::ifstream audit(audit_path);
  const std::string log((std::istreambuf_iterator<char>(audit)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Status: 403\nDiff: \n\nPOST /admin/organisations/ HTTP/1.1\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("Content-Length: 5242880\r\nConnection: close\r\n\r\n<hidden>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orv
