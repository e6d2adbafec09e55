/*
 * Checks the answer parser and the request writer against literal bytes of the wire format. Parser
 * cases run through Feed, which plays a connection delivering the stream in pieces of a chosen
 * size; the same answer is fed whole, byte by byte and in sevens, and must give the same result,
 * since where a read ends must not matter. The request tests compare written heads as complete
 * strings, then spoil one property at a time and expect a refusal.
 */
#include "platform/http/client/upstream_response_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/client/upstream_request_head.hpp"

namespace orv::platform::http::detail {
namespace {

using ParseStep = UpstreamResponseParser::Step;

// What a caller would have seen of one answer. With `ended` false and `error` empty the parser was
// still waiting when the bytes ran out.
struct Parsed {
  std::vector<int> statuses;  // every head, informational ones too
  std::string body;
  std::string trailers;  // "name=value;" each
  bool ended = false;
  bool keep_alive = false;
  std::string error;
};

// Feeds `bytes` in pieces of `step` bytes (the rest of the stream once the answer has
// ended is ignored), then the end of the stream when `closes`.
Parsed Feed(std::string_view bytes, std::size_t step, bool head_request, bool closes) {
  // This limit is the number that appears in the expected "larger than 1024 bytes" errors.
  UpstreamResponseParser parser(1024);
  parser.Start(head_request);
  Parsed out;
  std::string pending;
  std::size_t fed = 0;
  for (;;) {
    std::size_t used = 0;
    // The first call sees an empty buffer, which must simply ask for more.
    const ParseStep got = parser.Parse(pending, used);
    // The piece is a view into `pending`: taken before the bytes it came from go.
    if (got == ParseStep::kBody) out.body += parser.piece();
    pending.erase(0, used);
    if (got == ParseStep::kHead) {
      // Only the status is read here: the erase above has already moved the bytes that the head's
      // fields may refer to.
      out.statuses.push_back(parser.head().status);
    } else if (got == ParseStep::kEnd) {
      out.ended = true;
      out.keep_alive = parser.KeepAlive();
      for (const auto& field : parser.trailers().All()) {
        out.trailers += std::string(field.name) + "=" + std::string(field.value) + ";";
      }
      return out;
    } else if (got == ParseStep::kError) {
      out.error = parser.error();
      return out;
    } else if (got == ParseStep::kBody) {
      // Parses again before feeding, because the end of a body of known length is reported without
      // another byte.
      continue;
    } else if (fed < bytes.size()) {
      const std::size_t take = std::min(step, bytes.size() - fed);
      pending.append(bytes.substr(fed, take));
      fed += take;
    } else if (closes) {
      // Asked only once every byte is fed and the parser wants more, which is the state AtEnd
      // expects.
      if (parser.AtEnd() == ParseStep::kEnd) {
        out.ended = true;
        out.keep_alive = parser.KeepAlive();
      } else {
        out.error = parser.error();
      }
      return out;
    } else {
      return out;  // waits for more
    }
  }
}

// Each way a body can be delimited, with the keep-alive verdict that goes with it. Cases with
// `closes` false must end from the bytes alone; the two with it true have no other end than the
// close.
TEST(UpstreamResponseParser, EveryFramingWholeAndByteByByte) {
  struct Case {
    std::string name;
    std::string bytes;
    bool head_request;
    bool closes;
    std::vector<int> statuses;
    std::string body;
    std::string trailers;
    bool keep_alive;
  };
  // In the chunked case the sizes 3 and A (10) add up to the 13 bytes expected, and the
  // Content-Length of 99 must have no effect. The informational case expects three heads from one
  // stream but a single body.
  const std::vector<Case> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false, {200},
       "hello", "", true},
      {"repeated equal length", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nhi", false,
       false, {200}, "hi", "", true},
      {"chunked with extension and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 99\r\n\r\n"
       "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-Sum: 13\r\nX-Two: b\r\n\r\n",
       false, false, {200}, "abc0123456789", "X-Sum=13;X-Two=b;", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nstreamed to the end", false, true, {200},
       "streamed to the end", "", false},
      {"other coding runs to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz",
       false, true, {200}, "zz", "", false},
      {"informational first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
       false, false, {100, 103, 201}, "x", "", true},
      {"HEAD ignores the length", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", true, false,
       {200}, "", "", true},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, false, {204}, "", "", true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", false,
       false, {304}, "", "", true},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, false, {200}, "ok",
       "", true},
      {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false,
       false, {200}, "", "", false},
      {"1.0 kept alive only when asked",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na", false, false,
       {200}, "a", "", true},
      {"1.0 closes by default", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", false, false,
       {200}, "a", "", false},
  };
  for (const auto& c : cases) {
    // A piece of 1 splits every CR LF pair and every chunk size line; 7 makes reads end in the
    // middle of lines at changing places.
    for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      const Parsed got = Feed(c.bytes, step, c.head_request, c.closes);
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(step));
      EXPECT_EQ(got.error, "");
      // Without this, a parser that waits for ever would show up only as a shortened body, or not
      // at all where the body is empty.
      EXPECT_TRUE(got.ended);
      EXPECT_EQ(got.statuses, c.statuses);
      EXPECT_EQ(got.body, c.body);
      EXPECT_EQ(got.trailers, c.trailers);
      EXPECT_EQ(got.keep_alive, c.keep_alive);
    }
  }
}

// A head's fields refer to the bytes given: those of a head that came in several reads are
// copied before the reader's buffer moves on, so every field reads as sent whatever the split.
TEST(UpstreamResponseParser, HeadFieldsReadAsSentWhereverTheReadsSplitThem) {
  // The X-Long line spans many sixteen-byte blocks and several reads. X-Spaced has a second colon
  // and blanks inside its value, which must stay, and blanks around it, which must go; X-Bare has
  // neither a blank after its colon nor a CR.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nServer: up\r\nX-Long: " + std::string(300, 'v') +
      "\r\nX-Spaced: \t a b:c\t \r\nX-Bare:lf\nX-Empty:\r\nContent-Length: 0\r\n\r\n";
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{64}, answer.size()}) {
    UpstreamResponseParser parser(1024);
    parser.Start(false);
    std::string buffer;  // consumed bytes are dropped and later ones move to the front
    std::size_t fed = 0;
    ParseStep got = ParseStep::kNeedMore;
    // Feed is not used here because it drops bytes before the fields could be read. This loop
    // stops at the head with the buffer untouched.
    while (got == ParseStep::kNeedMore && fed < answer.size()) {
      buffer.append(answer, fed, std::min(step, answer.size() - fed));
      fed += std::min(step, answer.size() - fed);
      std::size_t used = 0;
      got = parser.Parse(buffer, used);
      // Erasing shifts the remaining text and a later append may move the whole buffer, so a field
      // still pointing into it would now read something else.
      if (got == ParseStep::kNeedMore) buffer.erase(0, used);
    }
    ASSERT_EQ(got, ParseStep::kHead) << step;
    const Headers& headers = parser.head().headers;
    EXPECT_EQ(headers.Get("Server"), "up") << step;
    EXPECT_EQ(headers.Get("X-Long"), std::string(300, 'v')) << step;
    EXPECT_EQ(headers.Get("X-Spaced"), "a b:c") << step;
    EXPECT_EQ(headers.Get("X-Bare"), "lf") << step;
    // A field with an empty value must be told apart from one that is absent, which Get alone need
    // not show.
    EXPECT_TRUE(headers.Has("X-Empty")) << step;
    EXPECT_EQ(headers.Get("X-Empty"), "") << step;
    EXPECT_EQ(headers.Get("Content-Length"), "0") << step;
  }
}

// Answers whose end or fields would be ambiguous. The exact message is compared, so the order of
// the parser's checks is tested too: "no colon" contains a blank, yet must be reported for its
// missing colon.
TEST(UpstreamResponseParser, RefusesWhatCannotBeFramedSafely) {
  struct Case {
    std::string bytes;
    bool closes;
    std::string error;
  };
  // The long names and values put the offending byte beyond the first sixteen: the tab is at
  // offset 20 of its line, the NUL at offset 43, two blocks after the colon. Of the two oversized
  // heads, one has its line end and one never gets it, so the limit is tested on whole and on
  // unfinished lines.
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false,
       "differing Content-Length values"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, "malformed Content-Length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "malformed chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false,
       "chunk not followed by a line end"},
      {"HTTP/1.1 200 OK\r\nX: a\r\n folded\r\n\r\n", false, "folded header field"},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", false, "malformed header field"},
      {"HTTP/1.1 200 OK\r\n: no name\r\n\r\n", false, "malformed header field"},
      {"HTTP/1.1 200 OK\r\nX Y: a\r\n\r\n", false, "malformed header field name"},
      {"HTTP/1.1 200 OK\r\nX-A-Rather-Long-Name\tY: a\r\n\r\n", false,
       "malformed header field name"},
      {"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", false, "malformed header field value"},
      {"HTTP/1.1 200 OK\r\nX: a\r\r\n\r\n", false, "malformed header field value"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(40, 'v') + std::string(1, '\0') + "\r\n\r\n",
       false, "malformed header field value"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: a\rb\r\n\r\n", false,
       "malformed header field value"},
      {"SSH-2.0-OpenSSH\r\n\r\n", false, "malformed status line"},
      {"HTTP/1.2 200 OK\r\n\r\n", false, "unsupported HTTP version"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", false, "malformed status code"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", false,
       "answer head larger than 1024 bytes"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(2000, 'a'), false,
       "answer head larger than 1024 bytes"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true,
       "connection closed before the answer's body ended"},
      {"HTTP/1.1 200 OK\r\nContent-", true, "connection closed before the answer's head"},
  };
  for (const auto& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      const Parsed got = Feed(c.bytes, step, false, c.closes);
      EXPECT_EQ(got.error, c.error) << c.bytes.substr(0, 60) << " by " << step;
      // Part of the body may have been delivered by then, as with the 5 of 10 bytes in "short",
      // but the answer must not count as complete.
      EXPECT_FALSE(got.ended) << c.bytes.substr(0, 60) << " by " << step;
    }
  }
}

TEST(UpstreamRequestHead, FramingFollowsTheBodyActuallySent) {
  // The length of 999 and the chunked coding given as fields contradict the 3-byte body. Neither
  // may reach the wire; the length written is that of the body.
  UpstreamRequest whole;
  whole.host = "up.test";
  whole.method = "POST";
  whole.target = "/items?a=1";
  whole.headers.Add("Content-Length", "999");
  whole.headers.Add("Transfer-Encoding", "chunked");
  whole.headers.Add("X-Kept", "yes");
  whole.body = "abc";
  EXPECT_EQ(RequestHead(whole),
            "POST /items?a=1 HTTP/1.1\r\nHost: up.test\r\nX-Kept: yes\r\n"
            "Content-Length: 3\r\n\r\n");

  // A streamed body of unknown length is expected to go out chunked; once body_length is set, the
  // length takes its place. Port 8080 is not the scheme's own, so it shows in Host.
  UpstreamRequest streamed = whole;
  streamed.body.clear();
  streamed.streamed_body = true;
  streamed.port = 8080;
  EXPECT_EQ(RequestHead(streamed),
            "POST /items?a=1 HTTP/1.1\r\nHost: up.test:8080\r\nX-Kept: yes\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  streamed.body_length = 10;
  EXPECT_NE(RequestHead(streamed).find("\r\nContent-Length: 10\r\n"), std::string::npos);

  // Port 443 is the default with TLS and is left out, and an IPv6 host gets brackets. A Host field
  // given by the caller wins in the head, while HostHeaderValue still answers from the host
  // itself.
  UpstreamRequest get;
  get.host = "::1";
  get.port = 443;
  get.tls = UpstreamTls{};
  get.headers.Add("Host", "named.test");
  EXPECT_EQ(RequestHead(get), "GET / HTTP/1.1\r\nHost: named.test\r\n\r\n");
  EXPECT_EQ(HostHeaderValue(get), "[::1]");

  // For plain HTTP the proxy reads the request itself, so the target is a full URL and the proxy's
  // authorization is in the head.
  UpstreamRequest proxied;
  proxied.host = "up.test";
  proxied.port = 81;
  proxied.target = "/p";
  proxied.proxy = UpstreamProxy{"proxy.test", 3128, "Basic eDp5"};
  EXPECT_EQ(RequestHead(proxied),
            "GET http://up.test:81/p HTTP/1.1\r\nHost: up.test:81\r\n"
            "Proxy-Authorization: Basic eDp5\r\n\r\n");
  // With TLS the proxy only opens a tunnel: the authorization moves to the CONNECT request, and
  // the head meant for the upstream must no longer carry it.
  proxied.tls = UpstreamTls{};
  EXPECT_EQ(RequestHead(proxied), "GET /p HTTP/1.1\r\nHost: up.test:81\r\n\r\n");
  EXPECT_EQ(ConnectRequest(proxied),
            "CONNECT up.test:81 HTTP/1.1\r\nHost: up.test:81\r\n"
            "Proxy-Authorization: Basic eDp5\r\n\r\n");

  // A name or value with a line end in it would start a line of its own, so such a field is left
  // out whole while the good one stays.
  Headers trailers;
  trailers.Add("X-Sum", "1");
  trailers.Add("Bad\r\nName", "x");
  trailers.Add("X-Bad", "a\r\nInjected: 1");
  EXPECT_EQ(LastChunk(trailers), "0\r\nX-Sum: 1\r\n\r\n");
}

TEST(UpstreamRequestHead, RefusesWhatWouldChangeTheRequestOnTheWire) {
  struct Case {
    std::string name;
    // A plain function pointer is enough, as none of the lambdas captures anything.
    void (*spoil)(UpstreamRequest&);
  };
  const std::vector<Case> cases = {
      {"header value with a line end",
       [](UpstreamRequest& r) { r.headers.Add("X-A", "1\r\nX-Injected: 2"); }},
      {"header name with a blank", [](UpstreamRequest& r) { r.headers.Add("X A", "1"); }},
      {"method with a blank", [](UpstreamRequest& r) { r.method = "GET /x"; }},
      {"target with a blank", [](UpstreamRequest& r) { r.target = "/a HTTP/1.1\r\nX: y"; }},
      {"empty target", [](UpstreamRequest& r) { r.target.clear(); }},
      {"host with a path", [](UpstreamRequest& r) { r.host = "a.test/evil"; }},
      {"port out of range", [](UpstreamRequest& r) { r.port = 70000; }},
      {"proxy authorization with a line end",
       [](UpstreamRequest& r) { r.proxy = UpstreamProxy{"p.test", 1, "a\nb"}; }},
      {"length without a streamed body", [](UpstreamRequest& r) { r.body_length = 1; }},
  };
  UpstreamRequest good;
  good.host = "up.test";
  // The unspoiled request must be accepted first; otherwise every case below could pass for a
  // reason that has nothing to do with its defect.
  ASSERT_FALSE(RefusedRequest(good).has_value());
  for (const auto& c : cases) {
    // A fresh copy for each case, so that it carries only its own defect.
    UpstreamRequest request = good;
    c.spoil(request);
    EXPECT_TRUE(RefusedRequest(request).has_value()) << c.name;
  }
}

// Targets and hosts are looked at a word at a time: each byte is judged wherever it stands, in
// texts shorter than a word, of one or two words and in between.
TEST(UpstreamRequestHead, JudgesEveryByteOfATargetAndAHostWhereverItStands) {
  struct Byte {
    char byte;
    bool allowed;
  };
  // The values sit at the edges of the allowed range: 0x1f and the blank against '!', '~' against
  // 0x7f, then 0x80 and 0xff, which are negative where char is signed. The verdicts hold for
  // targets and hosts alike.
  const Byte bytes[] = {{'!', true},     {'~', true},     {'\x80', true},  {'\xff', true},
                        {' ', false},    {'\0', false},   {'\x01', false}, {'\x1f', false},
                        {'\t', false},   {'\r', false},   {'\x7f', false}};
  // With words of 8 bytes, 21 is two words and a tail of 5. Together the lengths give 64
  // positions, each tried with 11 bytes.
  for (const std::size_t length : {1, 5, 8, 13, 16, 21}) {
    for (const auto& b : bytes) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = b.byte;
        // Converted through unsigned char so that 0x80 is reported as 128 and not as a negative
        // number.
        SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(b.byte))
                                          << " at " << at << " of " << length);
        UpstreamRequest request;
        request.host = "up.test";
        request.target = text;
        EXPECT_EQ(RefusedRequest(request).has_value(), !b.allowed) << "target";
        // Back to a plain target, so that a refusal now can only come from the host.
        request.target = std::string("/");
        request.host = text;
        EXPECT_EQ(RefusedRequest(request).has_value(), !b.allowed) << "host";
      }
    }
  }
}

}  // namespace
}  // namespace orv::platform::http::detail
