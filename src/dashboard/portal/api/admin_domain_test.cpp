/*
 * Checks validateDomainName against a table that pairs each domain with the expected verdict. The
 * pairs cover the optional port, the length limits of labels and endings, where hyphens and
 * underscores may stand, empty labels and bytes outside ASCII. A change to the accepted form needs
 * a matching row here.
 */
#include "dashboard/portal/api/admin_domain.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::dashboard::portal::api {
namespace {

TEST(PortalDomain, AcceptsDomainsOfTheAcceptedForm) {
  const std::pair<std::string, bool> cases[] = {
      {"portal.example.io:8443", true},
      {"portal.example.com", true},
      {"a.b.example.co.uk", true},
      {"dev-portal.my_team.example.org", true},
      {"x1.1x.example.com", true},
      {"example.com:80", true},
      {"ab", true},
      {"abcdef", true},
      {"abcdefg", false},  // one label without a dot, more than 6 letters
      {"my-site9.com", true},
      {"bad domain", false},
      {"example.com:", false},
      {"example.com:80:81", false},
      {"example.com:8a", false},
      {"-bad.example.com", false},
      {"bad-.example.com", false},
      {"11.example.com", false},
      {"example..com", false},
      {".example.com", false},
      {"example.com.", false},
      {"example.c0m", false},
      {"ex\xc3\xa9mple.com", false},
      {std::string(64, 'a') + ".example.com", false},
      {std::string(63, 'a') + ".example.com", true},
      {"", false},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every failing row, and the streamed
  // domain tells which it was.
  for (const auto& [domain, valid] : cases) EXPECT_EQ(validateDomainName(domain), valid) << domain;
}

}  // namespace
}  // namespace orv::dashboard::portal::api
