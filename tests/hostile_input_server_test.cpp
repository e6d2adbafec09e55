// Hostile requests against the running dashboard: each is answered (or the connection
// closed) without taking the server down, and none leaves lasting memory growth behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/gatewaylink/webhook.hpp"
#include "lib/base64/base64.hpp"
#include "lib/record/json.hpp"

#include "lib/record/json_text.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/test_socket.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using platform::http::testing::RawSocket;
using platform::http::testing::StatusOf;
using test_support::DashboardFixture;

// Both tests configure the server with this value and send it in admin-auth, so the admin requests
// get past the credential check and are refused for what their bodies hold.
constexpr const char* kSecret = "hostile-input-admin-secret";

// Takes the second number of statm, the resident set counted in pages, and multiplies it by the
// page size to get bytes. The figure is for this whole process, test data included. When the read
// fails it returns 0.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Nested(3) gives [[[]]]. The brackets balance, so the text is valid JSON and depth is its one
// unusual property.
std::string Nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Each extra header must end in CRLF, because the text is pasted between finished header lines.
// Content-Length comes from the body, so the framing is right even when the body is hostile. The
// first test's audit check searches for Content-Length followed directly by Connection: close, so
// keep that order.
std::string Post(std::string_view target, const std::string& body,
                 std::string_view extra_headers = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nadmin-auth: " + kSecret +
         "\r\nContent-Type: application/json\r\n" + std::string(extra_headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The extra headers follow a valid Host line, which is why passing "Host: other" yields a request
// with two Host headers.
std::string Get(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n";
}

TEST(HostileInput, EveryRowIsAnsweredAndTheServerStaysUpWithBoundedMemory) {
  // The audit log's detailed dump reads every body the handlers refuse as well.
  test_support::TempDir audit_dir;
  // The directory is declared before the server and so is removed after it, which keeps the log's
  // folder in place while the server can still write.
  const std::string audit_path = audit_dir.path() + "/audit.log";
  DashboardFixture server({.edit = [&](config::Config& c) {
    c.AdminSecret = kSecret;
    c.Audit.Enabled = true;
    c.Audit.DetailedRecording = true;
    c.Audit.Path = audit_path;
  }});
  const std::string huge(70000, 'v');
  // Ends with the blank line, so a row appends the chunked body itself: "2", two bytes of data,
  // then the closing "0" chunk and, in one row, a trailer.
  const std::string chunked_head =
      "POST /admin/organisations/ HTTP/1.1\r\nHost: localhost\r\nadmin-auth: " +
      std::string(kSecret) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Row {
    const char* name;
    std::string request;
    int status;     // the answer expected
    int times = 1;  // sent this often, one connection each
  };
  // The NUL row passes its length of 10 because a plain C string would end at the NUL. The 5 MB
  // row is sent 100 times, about 500 MB in total, so a server that kept those bodies would go far
  // past the 128 MB allowance checked after the row.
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
  // An ordinary request before the baseline puts the cost of first use into the idle figure
  // instead of charging it to the first row.
  ASSERT_EQ(server.Get("/hello").status, 200);
  const std::size_t idle = ResidentBytes();
  for (const auto& row : rows) {
    for (int i = 0; i < row.times; ++i) {
      RawSocket s(server.port());
      ASSERT_TRUE(s.ok()) << row.name;
      s.Send(row.request);
      std::string reply = s.ReadResponse();
      // A wrong status ends the test here, and the message carries the row's name and the start of
      // the reply.
      ASSERT_EQ(StatusOf(reply), row.status) << row.name << ": " << reply.substr(0, 300);
    }
    // This request uses a new exchange, so it shows that the server still serves others and not
    // just that the hostile connection got its reply.
    EXPECT_EQ(server.Get("/hello").status, 200) << "after " << row.name;
    EXPECT_LT(ResidentBytes(), idle + (128u << 20)) << "after " << row.name;
  }
  // Nothing hostile was stored: the organisations still list.
  auto list = server.Get("/admin/organisations/", {{"admin-auth", kSecret}});
  EXPECT_EQ(list.status, 200) << list.body;
  // The refused bodies were audited, hidden as text that is not JSON.
  std::ifstream audit(audit_path);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::string log((std::istreambuf_iterator<char>(audit)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Status: 403\nDiff: \n\nPOST /admin/organisations/ HTTP/1.1\r\n"),
            std::string::npos);
  // 5242880 is 5 << 20, so this finds a record of the "5 MB of [" row: its head is kept and its
  // body replaced.
  EXPECT_NE(log.find("Content-Length: 5242880\r\nConnection: close\r\n\r\n<hidden>\n"),
            std::string::npos);
}

// A webhook target that answers every call with a 300 MB body, written from one small buffer
// until the caller hangs up: the test itself holds none of it.
class HugeAnswerTarget {
 public:
  // 314,572,800 bytes, which is exactly 4800 chunks of 64 KB, so the send loop ends on the
  // announced length.
  static constexpr std::size_t kAnswerBytes = std::size_t{300} << 20;

  // Port 0 lets the kernel pick a free port, which getsockname then reads back for url(). The
  // thread starts last because Serve uses the listening socket at once.
  HugeAnswerTarget() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown makes the blocked accept fail, which ends Serve. The descriptor is closed after
  // the join, so its number cannot be reused while the thread still holds it.
  ~HugeAnswerTarget() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  int calls() const { return calls_.load(); }

 private:
  // Serves one connection at a time, and further callers wait in the listen queue. A failed accept
  // is the signal to stop.
  void Serve() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ReadRequest(fd);
      // Counted before the answer goes out, so a caller that hangs up partway through the body
      // still counts. The counter is atomic because the test thread reads it.
      ++calls_;
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kAnswerBytes) +
          "\r\nConnection: close\r\n\r\n";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string chunk(64 << 10, 'h');
      for (std::size_t sent = 0; sent < kAnswerBytes; sent += chunk.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test process when the caller hangs up early.
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      }
      ::close(fd);
    }
  }
  // The head and as much body as Content-Length names.
  static void ReadRequest(int fd) {
    std::string in;
    char buffer[16 << 10];
    // npos stands for "length not known yet". As the largest size it keeps the loop reading until
    // the head is complete.
    std::size_t need = std::string::npos;
    while (in.size() < need) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
      const auto head_end = in.find("\r\n\r\n");
      if (need == std::string::npos && head_end != std::string::npos) {
        const auto at = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the first character that is
        // not a digit. Without the header the body counts as empty. With the head ending at 120
        // and a length of 50, need becomes 120 + 4 + 50 = 174.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16, 20));
        need = head_end + 4 + length;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> calls_{0};
};

// The default version is v0, so at least one version is needed for it to name an entry.
std::string VersionsDefinition(int versions) {
  std::string text =
      R"({"api_definition":{"name":"wide","auth":{"auth_header_name":"Authorization"},)"
      R"("proxy":{"listen_path":"/wide/","target_url":"http://127.0.0.1:9/"},)"
      R"("version_data":{"not_versioned":false,"default_version":"v0","versions":{)";
  for (int i = 0; i < versions; ++i) {
    if (i > 0) text += ',';
    text +=
        R"("v)" + std::to_string(i) + R"(":{"name":"v)" + std::to_string(i) + R"(","expires":""})";
  }
  // Closes versions, version_data, api_definition and the outer object.
  return text + "}}}}";
}

// A Swagger import of about 5 MB: 2500 paths with two operations and long descriptions.
std::string LargeSwaggerImport(int n) {
  record::Json paths = record::Json::object();
  for (int i = 0; i < 2500; ++i) {
    paths["/res" + std::to_string(i) + "/{id}"] = {
        {"get",
         {{"operationId", "get" + std::to_string(i)}, {"description", std::string(1000, 'd')}}},
        {"post",
         {{"operationId", "post" + std::to_string(i)}, {"description", std::string(900, 'p')}}}};
  }
  record::Json swagger = {{"swagger", "2.0"},
                          {"info", {{"title", "Large" + std::to_string(n)}, {"version", "1.0"}}},
                          {"basePath", "/large" + std::to_string(n)},
                          {"paths", std::move(paths)}};
  // The Swagger document is dumped twice because it travels as a string member inside the outer
  // JSON.
  return record::DumpJson(
      record::Json({{"swagger", record::DumpJson(swagger)}, {"upstream_url", "http://up.test"}}));
}

std::string NestedRangesTemplateTest() {
  record::Json input = {{"l", record::Json::array()}};
  for (int i = 0; i < 100; ++i) input["l"].push_back(i);
  // Four loops over 100 entries make 100,000,000 passes of 10 characters, about 1 GB of output.
  // The limit of 1,048,576 bytes is passed after about 104,858 of them, so the run has to be cut
  // off while it renders. $.l reaches the list from inside a loop, where the dot is the current
  // entry.
  const std::string text =
      "{{range .l}}{{range $.l}}{{range $.l}}{{range $.l}}xxxxxxxxxx{{end}}{{end}}{{end}}{{end}}";
  return record::DumpJson(record::Json({{"Type", "json"},
                                        {"Template", base64::StdEncode(text)},
                                        {"Input", base64::StdEncode(record::DumpJson(input))}}));
}

// Gives an empty string when the body is not a JSON object or the member is not a string, so the
// callers' length and message checks fail readably.
std::string MemberOf(const test_support::HttpReply& reply, const char* name) {
  auto j = record::ParseJson(reply.body);
  return j && j->is_object() && (*j)[name].is_string() ? (*j)[name].get<std::string>() : "";
}
std::string MessageOf(const test_support::HttpReply& reply) { return MemberOf(reply, "Message"); }
std::string MetaOf(const test_support::HttpReply& reply) { return MemberOf(reply, "Meta"); }

// Inputs that are accepted but large, or past a documented limit: each is answered (within the
// limits, or refused with its message), the server keeps answering, and the memory their
// handling took goes back once they are done.
TEST(HostileInput, LargeDefinitionsImportsAnswersAndTemplatesLeaveMemoryBounded) {
  // Declared before the server so that it is destroyed after it, and announcements find a listener
  // for as long as the server runs.
  HugeAnswerTarget target;
  DashboardFixture server({.edit = [&](config::Config& c) { c.AdminSecret = kSecret; }});
  auto org_reply =
      server.Call("POST", "/admin/organisations/",
                  R"({"owner_name":"Large","event_options":{"api_event":{"webhook":")" +
                      target.url() + R"("}}})",
                  {{"admin-auth", kSecret}});
  const std::string org = MetaOf(org_reply);
  ASSERT_EQ(org.size(), 24u) << org_reply.body;
  const std::string key = MessageOf(
      server.Call("POST", "/admin/users/",
                  R"({"first_name":"A","last_name":"B","email_address":"large@hostile.test",)"
                  R"("org_id":")" +
                      org + R"(","active":true})",
                  {{"admin-auth", kSecret}}));
  ASSERT_EQ(key.size(), 32u) << key;
  const test_support::Headers user = {{"Authorization", key}};
  ASSERT_EQ(server.Get("/hello").status, 200);
  // Read after the organisation and user exist. The last check allows 96 MB above this, while
  // seven announced calls are offered 300 MB each.
  const std::size_t idle = ResidentBytes();

  struct Row {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string message;
    int times = 1;
    bool at_once = false;  // the calls run side by side
  };
  // 1000 versions pass and 100,000 do not, and the message names 1000 as the most allowed. An
  // empty body marks the import row, whose body is built for each call.
  const Row rows[] = {
      {"100,000 versions", "POST", "/api/apis/", VersionsDefinition(100000), 400,
       "API object validation failed: 'api_definition.version_data.versions' holds more than "
       "1000 entries"},
      {"versions at the limit", "POST", "/api/apis/", VersionsDefinition(1000), 200, "API created"},
      {"5 MB Swagger imports, each announced to a target answering 300 MB", "POST",
       "/api/import/swagger", "", 200, "API imported", 6},
      {"four nested ranges over 100 entries, four at once", "POST", "/api/designer/test",
       NestedRangesTemplateTest(), 400, "Template output is longer than the limit of 1048576 bytes",
       4, true},
  };
  std::vector<std::string> imported;
  for (const auto& row : rows) {
    auto call = [&](int i) {
      const std::string body =
          row.body.empty() ? LargeSwaggerImport(i) : row.body;  // imports differ in base path
      return server.Call(row.method, row.target, body, user);
    };
    std::vector<std::future<test_support::HttpReply>> replies;
    for (int i = 0; i < row.times; ++i) {
      // Deferred calls run inside get(), one after another on this thread, so each 5 MB body is
      // built when its turn comes. Async calls start on threads of their own and overlap.
      replies.push_back(
          std::async(row.at_once ? std::launch::async : std::launch::deferred, call, i));
    }
    for (auto& pending : replies) {
      auto reply = pending.get();
      EXPECT_EQ(reply.status, row.status) << row.name << ": " << reply.body.substr(0, 300);
      EXPECT_EQ(MessageOf(reply), row.message) << row.name;
      if (row.target == "/api/import/swagger") {
        // The reply's Meta is the id of the new API, needed for the deletes below.
        imported.push_back(MetaOf(reply));
      }
    }
    EXPECT_EQ(server.Get("/hello").status, 200) << "after " << row.name;
  }
  // Announcements can outlast the reply that caused them, so the count is stable once this
  // returns. The refused definition and the template tests add nothing to it.
  dashboard::gatewaylink::WaitForWebhooks();
  // The version definition and the six imports were each announced.
  EXPECT_EQ(target.calls(), 7);

  // Four of the imports go again.
  ASSERT_EQ(imported.size(), 6u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(server.Call("DELETE", "/api/apis/" + imported[i], "", user).status, 200);
  }
  // Lets work started by the deletes finish before memory is measured.
  dashboard::gatewaylink::WaitForWebhooks();
  auto list = server.Get("/api/apis/", user);
  EXPECT_EQ(list.status, 200) << list.body.substr(0, 300);
  EXPECT_EQ(server.Get("/hello").status, 200);
  // What stays: two stored imports and the definition at the limit, a few megabytes, and what
  // the allocator keeps; not the hundreds of megabytes their handling went through.
  EXPECT_LT(ResidentBytes(), idle + (std::size_t{96} << 20))
      << "idle " << idle << ", now " << ResidentBytes();
}

}  // namespace
}  // namespace orv
