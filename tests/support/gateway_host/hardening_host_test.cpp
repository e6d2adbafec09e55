// Hostile and unusual requests against a running node over raw sockets, with a real Redis and
// an upstream that logs every byte it is sent: each row says what the client must be answered
// and what the upstream must (not) see.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/gateway_host/logging_upstream.hpp"

namespace orv::test_support {
namespace {

using namespace std::chrono_literals;

// Bytes sent after a pause.
struct Piece {
  // Waited out before the bytes are sent, so the first piece normally has none.
  std::chrono::milliseconds pause{0};
  std::string bytes;
};

// Rows are filled by position, and lists left off at the end are empty and check nothing. An empty
// list in the middle has to be written as {} to keep the later ones in place.
struct Row {
  std::string name;
  std::vector<Piece> send;
  // Compared as a prefix, so "HTTP/1.1 " alone accepts any status.
  std::string status_line;              // the start of the first answer's status line
  std::vector<std::string> answer_has;  // in everything the client was sent
  std::vector<std::string> answer_lacks;
  std::vector<std::string> upstream_has;  // in every byte the upstream was sent for the row
  std::vector<std::string> upstream_lacks;
  // Separate from the list above because a trailer may rightly follow the body, but must not turn
  // up among the headers.
  std::vector<std::string> upstream_head_lacks;  // in the head of the first request it was sent
};

// Connects to the port, sends the pieces and returns all the node sent back until it closed
// the connection (every row's last request asks it to), or 10 s passed.
std::string Exchange(int port, const std::vector<Piece>& pieces) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The descriptor is closed by hand before the throw, as nothing else owns it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect");
  }
  // The limit applies to a single recv, so reading ends after 10 s of silence and not 10 s after
  // the start.
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  bool open = true;  // until the node has closed the connection
  for (const auto& piece : pieces) {
    // Also skips the remaining pauses, so a test that measures time sees roughly when the node
    // hung up.
    if (!open) break;
    std::this_thread::sleep_for(piece.pause);
    std::string_view rest = piece.bytes;
    while (open && !rest.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the node has closed would raise SIGPIPE and
      // end the test program. A send may take only part of the bytes, so the loop goes on with the
      // rest.
      const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      // A failed send ends only the sending. The reading below still runs, because a node that
      // refuses a request early may have answered before it closed.
      open = sent > 0;
      if (open) rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  std::string answer;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the node closed the connection, a negative value a timeout or a reset. In both
    // cases what came so far is returned.
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

class HardeningHost : public GatewayHost {
 protected:
  void SetUp() override {
    GatewayHost::SetUp();
    // Short enough for the trickled body test to run into it within a few seconds.
    PatchConf({{"http_server_options", {{"read_timeout", 2}}}});
    // `proxy` is taken by value because the listen path and the target are merged into it.
    auto api = [&](const std::string& id, const std::string& listen_path, const std::string& target,
                   Json proxy = Json::object()) {
      proxy.merge_patch({{"listen_path", listen_path}, {"target_url", target}});
      WriteApi(id + ".json", id, listen_path, {{"proxy", proxy}});
    };
    const std::string up = logging_.url();
    // With the listen path stripped, "/static/x" becomes "/base/x" at the upstream, so a path that
    // climbs out of "/base" is easy to spot.
    api("static", "/static/", up + "/base", {{"strip_listen_path", true}});
    // The target has no path of its own, so "/raw/t" arrives as "/t". "plain" keeps the listen
    // path, and "/plain/x" arrives unchanged.
    api("raw", "/raw/", up + "/", {{"strip_listen_path", true}});
    api("plain", "/plain/", up + "/", {{"strip_listen_path", false}});
    api("dss", "/dss/", up + "/base/",
        {{"strip_listen_path", true}, {"disable_strip_slash", true}});
    // Points at an API id that is not loaded, to bring out the error about an undetectable target.
    api("lost", "/lost/", "orv://nowhere/");
    // Goes to the fixture's other upstream, so its traffic stays out of the log. The control API
    // rows name this API in a key and replace its definition.
    api("echo", "/echo/", upstream_.url() + "/echo/");
    // The file that ids with control characters must not be able to remove; see ExpectVictimKept.
    std::ofstream(dir_.path() + "/apps/victim.json") << ApiText("victim", "/victim/");
  }

  // A complete definition as the control API takes it. The padding goes into the name, which makes
  // the body longer without changing how the API behaves.
  std::string ApiText(const std::string& id, const std::string& listen_path,
                      const std::string& padding = "") {
    Json api = {{"api_id", id},
                {"name", id + padding},
                {"use_keyless", true},
                {"proxy", {{"listen_path", listen_path}, {"target_url", upstream_.url() + "/"}}},
                {"version_data",
                 {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}};
    return record::DumpJson(api);
  }

  void RunRows(int port, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      // The log is cleared per row, so its checks see only the bytes this row caused.
      logging_.ClearLog();
      const std::string answer = Exchange(port, row.send);
      // The upstream may log a moment after the node answered.
      std::this_thread::sleep_for(50ms);
      const std::string seen = logging_.Log();
      // A mismatch is reported with the row's name and the run goes on, so one bad row does not
      // hide the ones after it.
      EXPECT_TRUE(answer.starts_with(row.status_line)) << row.name << ": answered\n"
                                                       << answer.substr(0, 400);
      for (const auto& text : row.answer_has) {
        EXPECT_NE(answer.find(text), std::string::npos) << row.name << ": no " << text << " in\n"
                                                        << answer.substr(0, 600);
      }
      for (const auto& text : row.answer_lacks) {
        EXPECT_EQ(answer.find(text), std::string::npos) << row.name << ": " << text << " in\n"
                                                        << answer.substr(0, 600);
      }
      for (const auto& text : row.upstream_has) {
        EXPECT_NE(seen.find(text), std::string::npos)
            << row.name << ": the upstream saw no " << text << " in\n"
            << seen;
      }
      for (const auto& text : row.upstream_lacks) {
        EXPECT_EQ(seen.find(text), std::string::npos)
            << row.name << ": the upstream saw " << text << " in\n"
            << seen;
      }
      // Cuts at the first blank line, which ends the head of the first request. With no blank line
      // in the log the whole of it counts as head.
      const std::string head = seen.substr(0, seen.find("\r\n\r\n"));
      for (const auto& text : row.upstream_head_lacks) {
        EXPECT_EQ(head.find(text), std::string::npos)
            << row.name << ": the upstream's head had " << text << " in\n"
            << seen;
      }
    }
  }

  // The control API's body cases: bodies late, in pieces, large and over the bounds.
  std::vector<Row> ControlBodyRows() {
    // Without this header the rows would be testing the refusal of an unauthorised caller instead
    // of the handling of bodies.
    const std::string auth = "X-Orv-Authorization: test-secret\r\n";
    // Builds the head alone. The length is passed in separately, so a row can announce a body and
    // then send it late, in pieces or not at all.
    auto head = [&](const std::string& method, const std::string& path, std::size_t length) {
      return method + " " + path + " HTTP/1.1\r\nHost: node\r\n" + auth +
             "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    };
    const std::string key =
        R"({"org_id":"o1","rate":5,"per":1,"access_rights":{"echo":{"api_id":"echo"}}})";
    // 5,000 letters of padding take the definition past 5 KB.
    const std::string large = ApiText("large", "/large/", std::string(5000, 'n'));
    // One row cuts this text at bytes 100 and 200, so it has to stay at least 200 bytes long; on a
    // shorter text substr(200) would throw.
    const std::string echo = ApiText("echo", "/echo/");
    std::string many_lists = R"({"api_id":"many","tags":[)";
    // The loop includes 10000 and so writes 10,001 empty lists, one more than the bound. At three
    // bytes an entry the text is only about 30 KB, so it is refused for its entries and not for
    // its size.
    for (int i = 0; i <= 10000; ++i) many_lists += i ? ",[]" : "[]";
    many_lists += "]}";
    // 17 << 20 = 17,825,792 spaces. The content does not matter, since the size alone has to get
    // it refused.
    const std::string huge(17u << 20, ' ');
    return {
        {"a key whose body follows its head by 50 ms",
         {{0ms, head("POST", "/orv/keys/create", key.size())}, {50ms, key}},
         "HTTP/1.1 200",
         {"\"action\":\"added\""}},
        {"a definition of over 5 KB in one write",
         {{0ms, head("POST", "/orv/apis", large.size()) + large}},
         "HTTP/1.1 200",
         {"\"key\":\"large\""}},
        {"a definition in three pieces",
         {{0ms, head("PUT", "/orv/apis/echo", echo.size())},
          {20ms, echo.substr(0, 100)},
          {20ms, echo.substr(100, 100)},
          {20ms, echo.substr(200)}},
         "HTTP/1.1 200",
         {"\"action\":\"modified\""}},
        {"a definition whose list is past its bound",
         {{0ms, head("POST", "/orv/apis", many_lists.size()) + many_lists}},
         "HTTP/1.1 400",
         {"holds more than 10000 entries"}},
        {"a body past the control API's bound",
         {{0ms, head("POST", "/orv/apis", huge.size()) + huge}},
         "HTTP/1.1 413"},
        // Refused once its head is read: the node waits for none of it.
        {"a body announced past the control API's bound, never sent",
         {{0ms, head("POST", "/orv/apis", huge.size()) + "{"}},
         "HTTP/1.1 413",
         {"Request body too large"}},
        {"an id with a NUL", {{0ms, head("DELETE", "/orv/apis/victim%00", 0)}}, "HTTP/1.1 400"},
        {"an id with a control character",
         {{0ms, head("GET", "/orv/apis/victim%0a", 0)}},
         "HTTP/1.1 400"},
    };
  }

  // In "victim%00" the escape is a NUL byte. Code that treats the id as a C string would stop
  // there and remove the file of "victim", so besides the 400 the file itself is checked.
  void ExpectVictimKept() {
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/apps/victim.json"));
  }

  // A member, so it is already running when SetUp puts its address into the definitions, and it
  // lasts until the test is over.
  LoggingUpstream logging_;
};

// Exchange reads until the node closes the connection. Without this header the connection could be
// kept open and a row would sit through a timeout.
const std::string kClose = "Connection: close\r\n";

TEST_F(HardeningHost, EachHostileRequestGetsItsAnswer) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Ends after the head. The rows add the body: "3" and "abc" form one chunk of three bytes, and
  // "0" is the last chunk, after which trailers may follow.
  const std::string chunked_post =
      "POST /raw/t HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: chunked\r\n" + kClose + "\r\n";
  // An ordinary trailer may travel on behind the body but not as a header, while an Authorization
  // trailer must not reach the upstream in any place.
  const std::string trailers = "X-Trailer: t\r\nAuthorization: Bearer smuggled\r\n\r\n";
  // The dotted paths are answered with a redirect to the cleaned path and never go upstream:
  // "/static/.." cancels out and leaves "/secret.txt", with the query kept. For the HTTP/1.0
  // client, a line holding just "5" would be a chunk size that leaked into the body. Where two
  // requests share one connection, a blank line followed directly by the next status line proves
  // that the HEAD answer carried no body.
  RunRows(
      host.port(),
      {
          {"dots in a path",
           {{0ms, "GET /static/../secret.txt HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
           "HTTP/1.1 301",
           {"Location: /secret.txt\r\n"},
           {},
           {},
           {"secret"}},
          {"escaped dots in a path",
           {{0ms, "GET /static/%2e%2e/secret.txt HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
           "HTTP/1.1 301",
           {"Location: /secret.txt\r\n"},
           {},
           {},
           {"secret"}},
          {"dots before an escaped slash",
           {{0ms, "GET /static/..%2fsecret.txt?a=1 HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
           "HTTP/1.1 301",
           {"Location: /secret.txt?a=1\r\n"},
           {},
           {},
           {"secret"}},
          {"trailers that came with the head",
           {{0ms, chunked_post + "3\r\nabc\r\n0\r\n" + trailers}},
           "HTTP/1.1 200",
           {},
           {},
           {"POST /t HTTP/1.1", "abc"},
           {"smuggled"},
           {"X-Trailer"}},
          {"trailers that came later",
           {{0ms, chunked_post + "3\r\nabc\r\n"}, {50ms, "0\r\n" + trailers}},
           "HTTP/1.1 200",
           {},
           {},
           {"POST /t HTTP/1.1", "abc"},
           {"smuggled"},
           {"X-Trailer"}},
          {"an absolute-form target",
           {{0ms, "GET http://evil.example/raw/a?q=1 HTTP/1.1\r\nHost: evil.example\r\n" + kClose +
                      "\r\n"}},
           "HTTP/1.1 200",
           {"ok /a?q=1"},
           {},
           {"GET /a?q=1 HTTP/1.1\r\n"},
           {"evil.example/"}},
          {"an HTTP/1.0 client of an answer with no length",
           {{0ms, "GET /plain/chunked HTTP/1.0\r\n\r\n"}},
           "HTTP/1.0 200",
           {"\r\n\r\nhello, world"},
           {"Transfer-Encoding", "\r\n5\r\n"}},
          {"HEAD of a large answer, then a GET",
           {{0ms,
             "HEAD /plain/head-big HTTP/1.1\r\nHost: node\r\n\r\n"
             "GET /plain/after HTTP/1.1\r\nHost: node\r\n" +
                 kClose + "\r\n"}},
           "HTTP/1.1 200",
           // the next answer follows the head at once: no body, no chunk
           {"Content-Length: 4000000\r\n", "\r\n\r\nHTTP/1.1 200", "ok /plain/after"},
           {"Transfer-Encoding", "bbbb"}},
          {"HEAD of a small answer, then a GET",
           {{0ms,
             "HEAD /plain/head-small HTTP/1.1\r\nHost: node\r\n\r\n"
             "GET /plain/after HTTP/1.1\r\nHost: node\r\n" +
                 kClose + "\r\n"}},
           "HTTP/1.1 200",
           {"Content-Length: 187\r\n", "\r\n\r\nHTTP/1.1 200", "ok /plain/after"},
           {"Content-Length: 0\r\n", "bbbb"}},
          {"an HTTP version the node does not speak",
           {{0ms, "GET /plain/x HTTP/2.0\r\nHost: node\r\n\r\n"}},
           "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
          {"identity before chunked",
           {{0ms,
             "POST /raw/t HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: identity, "
             "chunked\r\n" +
                 kClose + "\r\n3\r\nabc\r\n0\r\n\r\n"}},
           "HTTP/1.1 400",
           {},
           {},
           {},
           {"POST"}},
          {"a listen path whose slash is kept",
           {{0ms, "GET /dss/ HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
           "HTTP/1.1 200",
           {},
           {},
           {"GET /base/ HTTP/1.1\r\n"}},
          {"an error whose message has a quote",
           {{0ms, "GET /lost/x HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
           "HTTP/1.1 ",
           {"Couldn\\u0027t detect target"},
           {"\\'"}},
      });
}

TEST_F(HardeningHost, AnUpstreamsUnaskedBytesAreNeverAnAnswer) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The Connection header closes only the client's side. The node's connection to the upstream can
  // still go back to its pool, which is what this test needs.
  auto get = [&](const std::string& path) {
    return Exchange(host.port(),
                    {{0ms, "GET " + path + " HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}});
  };
  // Several rounds, as a single one might happen not to reuse the pooled connection.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(get("/plain/then-extra").find("first"), std::string::npos);
    // The upstream's extra bytes arrive while its connection waits in the pool.
    std::this_thread::sleep_for(300ms);
    // If the node reused that connection as it is, the bytes left on it would be read as the
    // answer to this request.
    const std::string next = get("/plain/next");
    EXPECT_NE(next.find("ok /plain/next"), std::string::npos) << next;
    EXPECT_EQ(next.find("EVIL"), std::string::npos) << next;
  }
}

TEST_F(HardeningHost, ABodyTrickledInIsCut) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // One byte every 400 ms of a 100-byte body: the read limit (2 s) is for the whole body at
  // that rate, so the node ends the connection long before the 40 s the body would take.
  std::vector<Piece> trickle = {
      {0ms, "POST /raw/t HTTP/1.1\r\nHost: node\r\nContent-Length: 100\r\n" + kClose + "\r\n"}};
  for (int i = 0; i < 20; ++i) trickle.push_back({400ms, "x"});
  // A steady clock, so an adjustment of the system time cannot falsify the measurement.
  const auto started = std::chrono::steady_clock::now();
  // What was answered does not matter here, only how long it took. The first send after the node
  // has closed may still succeed, so the end is noticed a piece or so late; the 6 s bound leaves
  // room for that.
  Exchange(host.port(), trickle);
  // Sending stops once the node has closed the connection: it did so well before the 8 s
  // the 20 bytes take (and the 10 s more a node that waits for the rest would take).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

TEST_F(HardeningHost, ControlBodiesOnTheSharedPort) {
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Makes sure the default really is one shared port; otherwise this test would repeat the next
  // one.
  ASSERT_EQ(host.control_port(), host.port());
  RunRows(host.port(), ControlBodyRows());
  ExpectVictimKept();
}

TEST_F(HardeningHost, ControlBodiesOnAControlPortOfItsOwn) {
  // Has to be set before the node starts, since the port is opened then.
  PatchConf({{"control_api_port", FreeLoopbackPort()}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  ASSERT_NE(host.control_port(), host.port());
  // The same rows as on the shared port, so both listeners are held to the same bounds and
  // answers.
  RunRows(host.control_port(), ControlBodyRows());
  ExpectVictimKept();
}

TEST_F(HardeningHost, PathsLeftUncleanNeverLeaveTheTargetsPath) {
  // With cleaning off there is no redirect to catch the dots, so the path is dealt with when it is
  // joined to the target.
  PatchConf({{"http_server_options", {{"skip_url_cleaning", true}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The last path goes down one step and climbs three: the first ".." cancels "a" and the other
  // two would leave "/base". All four must end at "/base/secret.txt".
  const std::vector<std::string> climbs = {"/static/../secret.txt", "/static/%2e%2e/secret.txt",
                                           "/static/..%2fsecret.txt",
                                           "/static/a/../../../secret.txt"};
  std::vector<Row> rows;
  for (const auto& path : climbs) {
    rows.push_back({path,
                    {{0ms, "GET " + path + " HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
                    "HTTP/1.1 200",
                    {},
                    {},
                    {"GET /base/secret.txt HTTP/1.1\r\n"},
                    {".."}});
  }
  // Left as it came where it stays within the target.
  rows.push_back({"a path that does not climb",
                  {{0ms, "GET /static/a//b/../c HTTP/1.1\r\nHost: node\r\n" + kClose + "\r\n"}},
                  "HTTP/1.1 200",
                  {},
                  {},
                  {"GET /base/a//b/../c HTTP/1.1\r\n"}});
  // The added path keeps its double slash and its "..": "/a//b/../c" stays below "/base", so it
  // has to arrive exactly as it was sent.
  RunRows(host.port(), rows);
}

}  // namespace
}  // namespace orv::test_support
