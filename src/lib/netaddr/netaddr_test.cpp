/*
 * Runs tables of address and domain texts through the parsers and compares results, including the
 * exact error messages of SplitHostPort. Related functions are also checked against each other on
 * the same inputs: SameDomain against the canonical form, and HostOfHostPort against
 * SplitHostPort.
 */
#include <gtest/gtest.h>

#include "lib/netaddr/domain.hpp"
#include "lib/netaddr/host_port.hpp"
#include "lib/netaddr/ip.hpp"

namespace orv::netaddr {
namespace {

TEST(SplitHostPort, Cases) {
  struct Case {
    // An empty error_reason marks a row that must succeed, as "host:" does with an empty port.
    std::string address, host, port, error_reason;
  };
  for (const auto& c : std::vector<Case>{
           {"1.2.3.4:80", "1.2.3.4", "80", ""},
           {"[::1]:443", "::1", "443", ""},
           {"host:", "host", "", ""},
           {"host", "", "", "missing port in address"},
           {"[::1]", "", "", "missing port in address"},
           {"::1", "", "", "too many colons in address"},
           {"[::1]:80:1", "", "", "too many colons in address"},
           {"[::1", "", "", "missing ']' in address"},
           {"a[b:1", "", "", "unexpected '[' in address"},
           {"a]b:1", "", "", "unexpected ']' in address"},
       }) {
    auto r = SplitHostPort(c.address);
    if (c.error_reason.empty()) {
      ASSERT_TRUE(r) << c.address << ": " << r.error().message;
      EXPECT_EQ(r->host, c.host) << c.address;
      EXPECT_EQ(r->port, c.port) << c.address;
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.error().message, "address " + c.address + ": " + c.error_reason);
      // Ties the error kind to the reason: a missing port alone may satisfy IsMissingPort.
      EXPECT_EQ(IsMissingPort(r.error()), c.error_reason == kMissingPort) << c.address;
    }
  }
}

TEST(IpAddresses, Forms) {
  // The edges that pass: leading zeros in IPv4, "::" at either end or standing for a single group,
  // and a dotted tail with and without "::".
  for (const char* ok : {"1.2.3.4", "001.02.3.255", "::", "::1", "1::", "1:2:3:4:5:6:7:8",
                         "1:2:3:4:5:6:7::", "::ffff:1.2.3.4", "1:2:3:4:5:6:1.2.3.4"}) {
    EXPECT_TRUE(ParsesAsIP(ok)) << ok;
  }
  // Whole-text matching rejects spaces, ports and zone suffixes; the other rows have wrong counts,
  // values or separators.
  for (const char* bad :
       {"", "1.2.3", "256.1.1.1", "1.2.3.4.5", " 1.2.3.4", "1.2.3.4 ", ":1", "1:", "1::2::3",
        "1:2:3:4:5:6:7:8:9", "1::2:3:4:5:6:7:8", "12345::", "fe80::1%eth0", "1.2.3.4:80", "host"}) {
    EXPECT_FALSE(ParsesAsIP(bad)) << bad;
  }
}

TEST(HostOfPeer, DropsThePortOnly) {
  // The zone inside the brackets stays with the host, and an empty address stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.1:80", "10.0.0.1"}, {"[::1]:5000", "::1"},   {"::1", "::1"},
      {"host", "host"},            {"[fe80::1%eth0]:1", "fe80::1%eth0"}, {"", ""},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(HostOfPeer(address), host) << address;
}

TEST(CanonicalDomain, OneSpellingPerDomain) {
  struct Case {
    const char* given;
    const char* canonical;
    const char* host;
  };
  // In "A.TEST.:443" the port goes first, which leaves the dot at the end where it can be removed.
  // The lone "." is kept, as removing it would leave no host.
  const Case cases[] = {
      {"a.test", "a.test", "a.test"},
      {"A.Test", "a.test", "a.test"},
      {"a.test.", "a.test", "a.test"},
      {"a.test:80", "a.test", "a.test"},
      {"A.TEST.:443", "a.test", "a.test"},
      {"a.test:8443", "a.test:8443", "a.test"},
      {"[::1]:80", "[::1]", "[::1]"},
      {"::1", "::1", "::1"},
      {"", "", ""},
      {".", ".", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalDomain(c.given), c.canonical) << c.given;
    EXPECT_EQ(CanonicalDomainHost(c.given), c.host) << c.given;
    // The raw spelling must match its own canonical form, which keeps SameDomain in step with
    // CanonicalDomain.
    EXPECT_TRUE(SameDomain(c.canonical, c.given)) << c.given;
  }
  EXPECT_FALSE(SameDomain("a.test", "a.test:8080"));
  EXPECT_FALSE(SameDomain("a.test", "b.test"));
  EXPECT_FALSE(SameDomain("a.test:8080", "a.test"));
  // One trailing dot is dropped, not two: "a.test.." becomes "a.test.", which is a character too
  // long to match.
  EXPECT_FALSE(SameDomain("a.test", "a.test.."));
}

// The host SplitHostPort finds, or nothing where it fails.
TEST(HostOfHostPort, AgreesWithSplitHostPort) {
  for (const char* address : {"10.0.0.1:80", "[::1]:5000", "[fe80::1%eth0]:1", "host:1", ":80",
                              "no-port", "::1:80", "[::1]", "[::1", "a]:1", "[a]b:1", ""}) {
    auto split = SplitHostPort(address);
    // An empty host does not always mean failure: ":80" splits properly and has an empty host as
    // well.
    EXPECT_EQ(HostOfHostPort(address), split ? split->host : "") << address;
  }
}

}  // namespace
}  // namespace orv::netaddr
