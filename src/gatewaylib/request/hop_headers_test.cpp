/*
 * Checks the removal of hop-by-hop fields in two ways: RemoveHopHeaders on whole heads, comparing
 * what is left, and HopFilter asked about single names while the head stays as it was. The heads
 * are written as lists of name and value pairs, which the two helpers turn into Headers and back.
 */
#include "gatewaylib/request/hop_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::gatewaylib::request {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Uses Add, so that a name given twice makes two fields; the rows with two "Connection" or two
// "Te" fields depend on it.
platform::http::Headers HeadersOf(const Fields& fields) {
  platform::http::Headers headers;
  for (const auto& [name, value] : fields) headers.Add(name, value);
  return headers;
}

// Copies names and values in their stored order, so that one comparison of vectors covers the
// order, the number and the spelling of the fields left.
Fields FieldsOf(const platform::http::Headers& headers) {
  Fields out;
  for (const auto& field : headers.All()) out.emplace_back(field.name, field.value);
  return out;
}

// In the row with ten listed names, the filter's array takes n1 to n8 and its vector n9 and n10,
// so "N9" and "N10" are found only through the vector. "N11" has the length of "n10", passes the
// length mask and is kept only because its letters differ.
TEST(HopHeaders, RemovesHopFieldsAndTheNamesConnectionListsKeepingTheOrderOfTheRest) {
  struct Case {
    const char* what;
    Fields in;
    bool keep_te_trailers;
    Fields want;
  } cases[] = {
      {"every standard name, any case",
       {{"A", "1"}, {"connection", "keep-alive"}, {"PROXY-CONNECTION", "x"}, {"Keep-Alive", "t"},
        {"Proxy-Authenticate", "x"}, {"proxy-authorization", "x"}, {"TE", "gzip"},
        {"Trailer", "X"}, {"transfer-encoding", "chunked"}, {"Upgrade", "h2c"}, {"B", "2"}},
       false,
       {{"A", "1"}, {"B", "2"}}},
      {"names listed in every Connection field, blanks and empty items ignored",
       {{"X-One", "1"}, {"Connection", " x-one ,, X-Two"}, {"X-Two", "2"},
        {"Connection", "x-three"}, {"X-Three", "3"}, {"X-Four", "4"}},
       false,
       {{"X-Four", "4"}}},
      {"more listed names than the filter holds in place",
       {{"Connection", "n1, n2, n3, n4, n5, n6, n7, n8, n9, n10"}, {"N1", "a"}, {"N10", "b"},
        {"N9", "c"}, {"N11", "d"}},
       false,
       {{"N11", "d"}}},
      {"Te: trailers stays on a request", {{"Te", "trailers"}, {"A", "1"}}, true,
       {{"Te", "trailers"}, {"A", "1"}}},
      {"other Te values go", {{"Te", "gzip"}}, true, {}},
      {"the first Te value decides", {{"Te", "gzip"}, {"Te", "trailers"}}, true, {}},
      {"Te fields stay after a first Te: trailers", {{"Te", "trailers"}, {"Te", "gzip"}}, true,
       {{"Te", "trailers"}, {"Te", "gzip"}}},
      {"Te: trailers goes from an answer", {{"Te", "trailers"}}, false, {}},
      {"Te: trailers goes when Connection names it",
       {{"Connection", "te"}, {"Te", "trailers"}}, true, {}},
      {"nothing to drop", {{"Host", "h"}, {"Accept", "*/*"}}, false,
       {{"Host", "h"}, {"Accept", "*/*"}}},
  };
  for (const auto& c : cases) {
    auto headers = HeadersOf(c.in);
    RemoveHopHeaders(headers, c.keep_te_trailers);
    // The row's description is printed on failure, since the line number is the same for every
    // row.
    EXPECT_EQ(FieldsOf(headers), c.want) << c.what;
  }
}

TEST(HopHeaders, TheFilterTellsNamesWithoutChangingTheHead) {
  // Names of 63 letters and more are not told apart by their length.
  const std::string listed_long = "X-Private-" + std::string(60, 'l');
  // The listed name has 10 + 60 = 70 letters and this one 10 + 54 = 64. Both fall on the last bit
  // of the length mask, so only the comparison of letters can tell them apart.
  const std::string other_long = "X-Private-" + std::string(54, 'l');
  const auto head =
      HeadersOf({{"Connection", "close, X-Private, " + listed_long}, {"X-Private", "p"}});
  // The filter keeps views into the text of `head`, which is therefore a named object that
  // outlives it.
  const HopFilter hop(head, false);
  for (const std::string& name : {std::string("Connection"), std::string("x-private"),
                                  std::string("Keep-Alive"), std::string("Upgrade"),
                                  std::string("Te"), std::string("X-PRIVATE-") +
                                  std::string(60, 'L')}) {
    EXPECT_TRUE(hop.Drops(name)) << name;
  }
  // "close-x" is as long as "Trailer" and "Upgrade", so it gets past the length mask and is let
  // through by its letters; the empty name has a length bit of its own that nothing here sets.
  for (const std::string& name : {std::string("X-Public"), std::string("Content-Length"),
                                  std::string("close-x"), std::string("Tex"), std::string(),
                                  other_long, listed_long + "x"}) {
    EXPECT_FALSE(hop.Drops(name)) << name;
  }
  EXPECT_EQ(head.All().size(), 2u);
}

}  // namespace
}  // namespace orv::gatewaylib::request
