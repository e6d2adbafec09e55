// What the finished program loads to start on an embedded store: the libraries that only some
// uses need (the HTTP client's, the XML reader's, the MongoDB engine's, the identity providers'
// LDAP, XML signatures, JOSE and ICU) wait for that use.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/redis_server.hpp"
#include "tests/support/started_program.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using test_support::RedisServer;
using test_support::StartedProgram;

TEST(ProgramStart, AStartOnTheEmbeddedStoreLoadsNoLibraryThatWaitsForItsUse) {
  RedisServer redis;
  StartedProgram server(ORV_PROGRAM, ORV_HOME_DIR, redis.port());
  ASSERT_EQ(server.hello_status(), "HTTP/1.1 200 OK");

  const std::string text = server.ProcFile("maps");
  ASSERT_NE(text.find("libsqlite3"), std::string::npos) << text;  // the maps were read
  for (const char* waiting :
       {"libcurl", "libmongoc", "orv_docstore_mongo", "libxml2", "libldap", "libxmlsec1",
        "libicu", "libcjose", "orv_identity_providers"}) {
    EXPECT_EQ(text.find(waiting), std::string::npos) << waiting << " is loaded at the start";
  }
}

}  // namespace
}  // namespace orv
