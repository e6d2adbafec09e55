/*
 * Checks LoadCurlFunctions directly, without the process-wide table behind Curl: once with the
 * real library, once with a name that does not exist and once with a library that lacks the
 * functions. The first test needs libcurl installed.
 */
#include "platform/curl/curl_library.hpp"

#include <gtest/gtest.h>

namespace orv::platform::curl {
namespace {

TEST(CurlLibrary, OpensTheInstalledLibraryWithEveryFunction) {
  auto loaded = LoadCurlFunctions(kCurlLibrary);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* handle = loaded->easy_init();
  ASSERT_NE(handle, nullptr);
  // Setting the URL opens no connection, so nothing has to listen there.
  EXPECT_EQ(loaded->easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  loaded->easy_cleanup(handle);
  EXPECT_STREQ(loaded->easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLibrary, AMissingLibraryIsAnErrorNamingIt) {
  auto loaded = LoadCurlFunctions("liborv-no-such-library.so.1");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().Is(ErrorKind::kUnavailable));
  EXPECT_NE(loaded.error().message.find("liborv-no-such-library.so.1"), std::string::npos)
      << loaded.error().message;
}

TEST(CurlLibrary, ALibraryWithoutTheFunctionsIsAnErrorNamingTheFirstMissing) {
  // libz is loaded by the program anyway and has none of libcurl's functions.
  auto loaded = LoadCurlFunctions("libz.so.1");
  ASSERT_FALSE(loaded);
  // Depends on curl_global_init being the first name LoadCurlFunctions looks up.
  EXPECT_NE(loaded.error().message.find("has no function curl_global_init"), std::string::npos)
      << loaded.error().message;
}

}  // namespace
}  // namespace orv::platform::curl
