/*
 * Checks the three permission tests of CorsHandler directly, without a request, for an empty
 * configuration, for a limited one and for the "*" header entry.
 */
#include <gtest/gtest.h>

#include "gatewaylib/middleware/cors/cors.hpp"

namespace orv::gatewaylib::middleware::cors {
namespace {

TEST(Cors, OriginMethodAndHeaderSettings) {
  apidef::CORSConfig conf;
  CorsHandler defaults(conf);
  EXPECT_TRUE(defaults.OriginAllowed("https://any.test"));
  EXPECT_TRUE(defaults.MethodAllowed("post"));
  EXPECT_FALSE(defaults.MethodAllowed("DELETE"));
  EXPECT_TRUE(defaults.HeadersAllowed({"Content-Type", "X-Requested-With"}));
  EXPECT_FALSE(defaults.HeadersAllowed({"X-Token"}));

  conf.AllowedOrigins = {"https://*.Example.com", "http://one.test"};
  conf.AllowedHeaders = {"x-token"};
  CorsHandler limited(conf);
  EXPECT_TRUE(limited.OriginAllowed("HTTPS://a.example.com"));
  EXPECT_FALSE(limited.OriginAllowed("https://example.com.evil.test"));
  EXPECT_TRUE(limited.OriginAllowed("http://one.test"));
  EXPECT_TRUE(limited.HeadersAllowed({"Origin", "X-Token"}));
  // Accept is among the defaults only; configuring x-token replaced them.
  EXPECT_FALSE(limited.HeadersAllowed({"Accept"}));

  conf.AllowedHeaders = {"*"};
  EXPECT_TRUE(CorsHandler(conf).HeadersAllowed({"Anything"}));
}

}  // namespace
}  // namespace orv::gatewaylib::middleware::cors
