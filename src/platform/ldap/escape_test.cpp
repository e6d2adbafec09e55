/*
 * Checks both escapers against tables of input and expected output, printing the input when a case
 * fails.
 */
#include "platform/ldap/escape.hpp"

#include <gtest/gtest.h>

namespace orv::platform::ldap {
namespace {

TEST(LdapEscape, DistinguishedNameValues) {
  struct Case {
    std::string in, out;
  };
  // The NUL case passes its length of 5, because a string built from the bare literal would end at
  // the NUL and never reach the branch under test.
  for (const auto& c : {
           Case{"alice", "alice"},
           Case{"Smith, John", "Smith\\, John"},
           Case{"a+b=c;d<e>f\"g\\h", "a\\+b\\=c\\;d\\<e\\>f\\\"g\\\\h"},
           Case{"#lead", "\\#lead"},
           Case{"in#side", "in#side"},
           Case{" both ", "\\ both\\ "},
           Case{std::string("nul\0x", 5), "nul\\00x"},
           Case{"jürgen", "jürgen"},
       }) {
    EXPECT_EQ(EscapeDNValue(c.in), c.out) << c.in;
  }
}

TEST(LdapEscape, FilterAssertionValues) {
  struct Case {
    std::string in, out;
  };
  // In "a*)(uid=*" each character with a meaning in filters turns into its hex form, so no
  // parenthesis is left to close the filter early.
  for (const auto& c : {
           Case{"alice", "alice"},
           Case{"*", "\\2a"},
           Case{"a*)(uid=*", "a\\2a\\29\\28uid=\\2a"},
           Case{"back\\slash", "back\\5cslash"},
           Case{std::string("nul\0x", 5), "nul\\00x"},
       }) {
    EXPECT_EQ(EscapeFilterValue(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace orv::platform::ldap
