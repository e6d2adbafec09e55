/*
 * Checks the credential, random-text and slug helpers through their public functions, mostly with
 * tables of inputs and expected results. The credential cases build their headers with the same
 * base64 library that the helper decodes with, so they test the splitting rules around it.
 */
#include "identitybroker/providers/broker_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/base64/base64.hpp"

namespace orv::identitybroker::providers {
namespace {

TEST(ExtractBAUsernameAndPassword, OnlyTwoPartsWithOneColonGiveCredentials) {
  struct Case {
    const char* name;
    std::string header;
    std::string user, password;
  };
  // Encodes to text without spaces, so the number of header parts depends only on what each case
  // puts around it.
  const std::string good = base64::StdEncode("alice:s3cret");
  // Refused headers expect both strings empty. "Basic  " with two spaces splits into "Basic", ""
  // and the base64 text, which makes three parts.
  for (const auto& c : {
           Case{"basic", "Basic " + good, "alice", "s3cret"},
           Case{"other scheme word", "Bearer " + good, "alice", "s3cret"},
           Case{"empty password", "Basic " + base64::StdEncode("alice:"), "alice", ""},
           Case{"no header", "", "", ""},
           Case{"one part", "Basic", "", ""},
           Case{"two spaces", "Basic  " + good, "", ""},
           Case{"three parts", "Basic " + good + " x", "", ""},
           Case{"not base64", "Basic ***", "", ""},
           Case{"two colons", "Basic " + base64::StdEncode("alice:pa:ss"), "", ""},
           Case{"no colon", "Basic " + base64::StdEncode("alice"), "", ""},
       }) {
    platform::http::Request r;
    // An empty header in a case means that none is set at all, which covers the request without
    // Authorization.
    if (!c.header.empty()) r.headers.Set("Authorization", c.header);
    auto [user, password] = ExtractBAUsernameAndPasswordFromRequest(r);
    EXPECT_EQ(user, c.user) << c.name;
    EXPECT_EQ(password, c.password) << c.name;
  }
}

TEST(RandStringRunes, GivesThatManyAsciiLetters) {
  const std::string a = RandStringRunes(12);
  ASSERT_EQ(a.size(), 12u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(),
                          [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }));
  // Zero is a valid length and gives an empty string.
  EXPECT_EQ(RandStringRunes(0), "");
  // 52^40 possibilities: two equal draws would mean the generator is not advancing.
  EXPECT_NE(RandStringRunes(40), RandStringRunes(40));
}

TEST(Slug, NormalisesDropsMarksAndJoinsWithOneHyphen) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The cases cover each class of character: letters and digits are kept, marks and modifier
  // symbols vanish, and anything else separates. " ,;!?" has nothing to separate and gives "",
  // while "  __Word__  " loses the separators at both ends.
  for (const auto& c : {
           Case{"Crème Brûlée", "creme-brulee"},
           Case{"Hello, World!", "hello-world"},
           Case{" ,;!?", ""},
           Case{"  __Word__  ", "word"},
           Case{"\xEF\xAC\x81le", "file"},    // the fi ligature
           Case{"x\xC2\xB2", "x2"},           // superscript two
           Case{"ÄÖÜ straße", "aou-straße"},  // sharp s has no simple lower/upper pair
           Case{"a^b", "ab"},                 // modifier symbol: dropped, no separator
           Case{"ΑΒΓ 123", "αβγ-123"},
           Case{"john.doe@example.com", "john-doe-example-com"},
       }) {
    EXPECT_EQ(Slug(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace orv::identitybroker::providers
