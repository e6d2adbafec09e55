#include "platform/errorreport/dsn.hpp"

#include <gtest/gtest.h>

namespace orv::platform::errorreport {
namespace {

TEST(ErrorReportDsn, ReadsTheKeysHostAndProject) {
  const struct {
    std::string_view dsn, store_url, auth;
  } cases[] = {
      {"https://pub@o1.ingest.example.com/42", "https://o1.ingest.example.com/api/42/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
      {"http://pub:sec@127.0.0.1:9000/42", "http://127.0.0.1:9000/api/42/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub, sentry_secret=sec"},
      {"https://pub@errors.example.com/base/path/7?timeout=3",
       "https://errors.example.com/base/path/api/7/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
      {"http://pub@[::1]:8000/3", "http://[::1]:8000/api/3/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
  };
  for (const auto& c : cases) {
    auto dsn = ParseDsn(c.dsn);
    ASSERT_TRUE(dsn.has_value()) << c.dsn << ": " << dsn.error().message;
    EXPECT_EQ(dsn->StoreUrl(), c.store_url) << c.dsn;
    EXPECT_EQ(dsn->AuthHeader("c/1"), c.auth) << c.dsn;
  }
}

TEST(ErrorReportDsn, RefusesMalformedAddressesWithoutRepeatingThem) {
  for (std::string_view text : {
           "",
           "not a dsn",
           "ftp://k3y@example.com/1",     // not HTTP
           "https://example.com/1",       // no key
           "https://:s3c@example.com/1",  // empty public key
           "https://k3y@/1",              // no host
           "https://k3y@example.com",     // no project
           "https://k3y@example.com/",    // empty project
           "https://k3y@example.com:99999/1",
           "https://k3y@exa mple.com/1",
       }) {
    auto dsn = ParseDsn(text);
    ASSERT_FALSE(dsn.has_value()) << text;
    EXPECT_EQ(dsn.error().message.find("k3y"), std::string::npos) << dsn.error().message;
    EXPECT_EQ(dsn.error().message.find("s3c"), std::string::npos) << dsn.error().message;
  }
}

}  // namespace
}  // namespace orv::platform::errorreport
