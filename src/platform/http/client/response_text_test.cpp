/*
 * Runs ParseResponseText over a table of whole, cut and malformed answers, then checks that a
 * header field can be read from the result.
 */
#include "platform/http/client/response_text.hpp"

#include <gtest/gtest.h>

namespace orv::platform::http {
namespace {

TEST(ResponseText, ReadsAWholeAnswerOrRefusesIt) {
  // The rows cover the ways a body can end: five bytes by length, by the last chunk, or, with
  // neither given, by the end of the text. "short of its length" promises 9 bytes and brings 5, so
  // it is refused.
  struct Case {
    std::string name, text;
    bool head_request;
    int status;  // 0: refused
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello", false, 200,
       "hello"},
      {"chunked", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false, 201, "abc"},
      {"until the end", "HTTP/1.0 200 OK\r\n\r\nrest", false, 200, "rest"},
      {"head request", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, ""},
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false, 0, ""},
      {"head cut short", "HTTP/1.1 200 OK\r\nX-A:", false, 0, ""},
      {"not HTTP", "hello world", false, 0, ""},
      {"empty", "", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto answer = ParseResponseText(c.text, c.head_request);
    if (c.status == 0) {
      EXPECT_FALSE(answer) << c.name;
      // A refused answer has no status or body to compare.
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
  auto fields = ParseResponseText("HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n", false);
  ASSERT_TRUE(fields);
  // Asked for in lower case though sent as "X-A": field names match whatever their case.
  EXPECT_EQ(fields->headers.Get("x-a"), "1");
}

}  // namespace
}  // namespace orv::platform::http
