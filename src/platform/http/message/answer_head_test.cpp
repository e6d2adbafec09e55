/*
 * Checks the exact bytes AppendAnswerHead writes for a status line, the handler's fields and the
 * server's own. One table pairs an AnswerHead and a set of handler headers with the full text
 * wanted, so that order, spelling and line ends are compared together. Separate tests cover a
 * malformed field late in a long list, the reason phrases of StatusText, and appending to buffers
 * of different sizes. Expected heads are spelled out as text, so a change in the order of the
 * server's fields shows up in many cases at once.
 */
#include "platform/http/message/answer_head.hpp"

#include <gtest/gtest.h>

namespace orv::platform::http::detail {
namespace {

// Uses Add for each pair, so the fields stand in the order listed and names keep the case they
// were given, which the expected texts rely on.
Headers Fields(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  Headers h;
  for (auto [name, value] : fields) h.Add(name, value);
  return h;
}

TEST(AnswerHead, ServerFieldsFollowTheHandlersInTheirOrder) {
  struct Case {
    const char* what;
    AnswerHead head;
    Headers headers;
    std::string want;  // DATE stands for the date line
  };
  constexpr std::string_view kDate = "Tue, 15 Dec 2026 03:00:00 GMT";
  // Connection appears only where it differs from the version's default: 1.1 kept alive and 1.0
  // closing write none, 1.1 closing writes "close", 1.0 kept alive writes "keep-alive". The case
  // on name lengths pairs each handler field with a server name of equal length: Vary with Date
  // (4), Set-Cookie with Connection (10), X-Request-Id with Content-Type (12), Accept-Charset with
  // Content-Length (14), If-Modified-Since with Transfer-Encoding (17). A match by length alone
  // would lose them. The value holding a NUL is given its length of 3, since a plain literal would
  // end at the NUL.
  std::vector<Case> cases = {
      {"kept-alive 1.1 answer with a length",
       {.version = 11, .status = 200, .keep_alive = true, .content_length = 5},
       Fields({{"X-A", "1"}, {"x-b", "two"}}),
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-b: two\r\nDATE\r\nContent-Length: 5\r\n\r\n"},
      {"1.1 closing, the handler's own length and date replaced or kept",
       {.version = 11, .status = 404, .keep_alive = false, .content_length = 0},
       Fields({{"Content-Length", "99"}, {"Date", "then"}}),
       "HTTP/1.1 404 Not Found\r\nDate: then\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"1.0 kept alive says so; a detected type only where none is set",
       {.version = 10,
        .status = 200,
        .keep_alive = true,
        .content_length = 2,
        .content_type = "text/plain"},
       Fields({}),
       "HTTP/1.0 200 OK\r\nDATE\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\n"
       "Content-Length: 2\r\n\r\n"},
      {"the handler's type wins",
       {.version = 11,
        .status = 200,
        .keep_alive = true,
        .content_length = 2,
        .content_type = "text/plain"},
       Fields({{"content-type", "application/json"}}),
       "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\nDATE\r\nContent-Length: 2\r\n\r\n"},
      {"the handler's Connection keeps its other tokens, loses close when kept alive",
       {.version = 11, .status = 101, .keep_alive = true},
       Fields({{"Connection", "Upgrade, close"}}),
       "HTTP/1.1 101 Switching Protocols\r\nDATE\r\nConnection: Upgrade\r\n\r\n"},
      {"keep-alive asked of a closing 1.1 answer becomes close",
       {.version = 11, .status = 200, .keep_alive = false, .content_length = 0},
       Fields({{"Connection", "keep-alive"}}),
       "HTTP/1.1 200 OK\r\nDATE\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"1.0 closing drops a handler's keep-alive entirely",
       {.version = 10, .status = 204, .keep_alive = false},
       Fields({{"Connection", "keep-alive"}}),
       "HTTP/1.0 204 No Content\r\nDATE\r\n\r\n"},
      {"a chunked body replaces the handler's transfer coding",
       {.version = 11, .status = 200, .keep_alive = false, .chunked = true},
       Fields({{"Transfer-Encoding", "gzip"}, {"X-S", "1"}}),
       "HTTP/1.1 200 OK\r\nX-S: 1\r\nDATE\r\nTransfer-Encoding: chunked\r\nConnection: "
       "close\r\n\r\n"},
      {"fields as long as the server's own names are the handler's; an unchunked body keeps "
       "its transfer coding",
       {.version = 11, .status = 200, .keep_alive = true, .content_length = 1},
       Fields({{"Vary", "a"},
               {"Set-Cookie", "b"},
               {"X-Request-Id", "c"},
               {"Accept-Charset", "d"},
               {"If-Modified-Since", "e"},
               {"Transfer-Encoding", "gzip"}}),
       "HTTP/1.1 200 OK\r\nVary: a\r\nSet-Cookie: b\r\nX-Request-Id: c\r\nAccept-Charset: "
       "d\r\nIf-Modified-Since: e\r\nTransfer-Encoding: gzip\r\nDATE\r\nContent-Length: "
       "1\r\n\r\n"},
      {"fields that would break the head are left out, whoever set them",
       {.version = 11, .status = 200, .keep_alive = true, .content_length = 0},
       Fields({{"X-Ok", "1"},
               {"X-Split", "a\r\nSet-Cookie: x=1"},
               {"X-Lf", "a\nb"},
               {"X-Cr", "a\rb"},
               {"X-Nul", std::string_view("a\0b", 3)},
               {"Bad\r\nName", "v"},
               {"X Spaced", "v"},
               {"", "empty name"},
               {"X-Tab", "a\tb"}}),
       "HTTP/1.1 200 OK\r\nX-Ok: 1\r\nX-Tab: a\tb\r\nDATE\r\nContent-Length: 0\r\n\r\n"},
      {"a Connection with a line break gives none of its tokens",
       {.version = 11, .status = 200, .keep_alive = false, .content_length = 0},
       Fields({{"Connection", "x\r\nSet-Cookie: y"}}),
       "HTTP/1.1 200 OK\r\nDATE\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"a registered code has its reason",
       {.version = 11, .status = 205, .keep_alive = true, .content_length = 0},
       Fields({}),
       "HTTP/1.1 205 Reset Content\r\nDATE\r\nContent-Length: 0\r\n\r\n"},
      {"a code without a standard reason has an empty one",
       {.version = 11, .status = 299, .keep_alive = true, .content_length = 0},
       Fields({}),
       "HTTP/1.1 299 \r\nDATE\r\nContent-Length: 0\r\n\r\n"},
  };
  // Taken by non-const reference because the date is filled into each head below.
  for (auto& c : cases) {
    std::string want = c.want;
    // Replaces just the four letters and leaves the line end in place. The case whose handler sets
    // "Date: then" has no placeholder, so its text stays as written and a second, server-made date
    // line would fail it.
    if (auto at = want.find("DATE\r\n"); at != std::string::npos) {
      want.replace(at, 4, "Date: " + std::string(kDate));
    }
    c.head.date = kDate;
    // Text already in the buffer shows that the head is appended and that nothing before it is
    // overwritten.
    std::string out = "kept:";
    AppendAnswerHead(out, c.head, c.headers);
    EXPECT_EQ(out, "kept:" + want) << c.what;
  }
}

// Past the fields the first pass marks one by one, a malformed field is still left out.
TEST(AnswerHead, AMalformedFieldFarDownIsLeftOut) {
  Headers headers;
  std::string want = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 80; ++i) {
    const std::string name = "X-" + std::to_string(i);
    // Number 70 is the 71st of 80 fields, with valid ones on both sides: X-69 must be followed
    // directly by X-71, and the injected Set-Cookie line must not show up.
    headers.Add(name, i == 70 ? "a\r\nSet-Cookie: x=1" : "v");
    if (i != 70) want += name + ": v\r\n";
  }
  std::string out;
  // No content length is set and a kept-alive 1.1 answer needs no Connection, so the date is the
  // only server field before the blank line. "D" also shows that the date is written as given,
  // without being parsed.
  AppendAnswerHead(out, {.version = 11, .status = 200, .keep_alive = true, .date = "D"}, headers);
  EXPECT_EQ(out, want + "Date: D\r\n\r\n");
}

// Every status registered for HTTP has its reason phrase in the status line.
TEST(AnswerHead, RegisteredStatusesHaveTheirReasons) {
  // Only asks for some text, and names the status that has none; the wording itself is pinned for
  // a single code below.
  for (int status : {100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300,
                     301, 302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407,
                     408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422, 423, 424,
                     425, 426, 428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508,
                     510, 511}) {
    EXPECT_FALSE(StatusText(status).empty()) << status;
  }
  EXPECT_EQ(StatusText(411), "Length Required");
  // An unknown code gives an empty text rather than a substitute. The status line still keeps the
  // space after the code, as the 299 case of the table shows.
  EXPECT_EQ(StatusText(299), "");
}

// Fields land after what the buffer holds, byte for byte, whether or not the buffer must grow
// for them and by however much.
TEST(AnswerHead, FieldsAreWholeAcrossTheBuffersGrowth) {
  constexpr std::string_view kDate = "Tue, 15 Dec 2026 03:00:00 GMT";
  // Sizes 14, 15 and 16 lie around the 15 characters a libstdc++ string holds without heap memory;
  // 100 and 4000 start on the heap.
  for (std::size_t held : {0, 14, 15, 16, 100, 4000}) {
    // Every length up to a few words, where the copy of a short text changes its way.
    std::vector<std::size_t> lengths = {31, 5000};
    // Length 0 is included: an empty value still gives the line "X-Long: " with its line end. With
    // 31 and 5000 that makes 23 lengths for each held size.
    for (std::size_t length = 0; length <= 20; ++length) lengths.push_back(length);
    for (const std::size_t length : lengths) {
      std::string value(length, 'v');
      // A running alphabet instead of one repeated letter, so bytes copied to the wrong place or
      // copied twice change the result.
      for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<char>('a' + i % 26);
      // A new buffer for each length, so room gained by the 5000-byte value is not left over for
      // the short ones.
      std::string out(held, 'h');
      AppendAnswerHead(out, {.version = 11, .status = 200, .keep_alive = true, .date = kDate},
                       Fields({{"X-Long", value}, {"X-B", "b"}}));
      // The short X-B field after the long one shows that writing goes on at the right place once
      // the value has been copied.
      EXPECT_EQ(out, std::string(held, 'h') + "HTTP/1.1 200 OK\r\nX-Long: " + value +
                         "\r\nX-B: b\r\nDate: " + std::string(kDate) + "\r\n\r\n")
          << held << " held, a value of " << length;
    }
  }
}

}  // namespace
}  // namespace orv::platform::http::detail
