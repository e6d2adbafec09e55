/*
 * Calls LanguageLoader directly on a hand-built request, without a server, against a temporary
 * home directory. One table of queries covers the search order of the two directories and the
 * values that must give 404.
 */
#include "dashboard/pages/language_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/global.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::dashboard::pages {

namespace router = platform::router;
namespace http = platform::http;
using web::APIContext;

namespace {

struct Answer {
  int status;
  std::string body;
  std::string type;
};

Answer Get(std::string_view raw_query) {
  http::Request request;
  http::Response response;
  request.method = "GET";
  request.path = "/api/language";
  request.raw_query = std::string(raw_query);
  router::Exchange ex{request, response};
  APIContext ctx(ex);
  LanguageLoader(ctx);
  return {response.Status(), std::string(response.Body()),
          std::string(response.SentHeaders().Get("Content-Type"))};
}

TEST(LanguageLoader, ServesTheFirstFileFoundAndRefusesOddValues) {
  test_support::TempDir home;
  namespace fs = std::filesystem;
  fs::create_directories(home.path() + "/lang");
  fs::create_directories(home.path() + "/webclient/lang");
  std::ofstream(home.path() + "/lang/en.json") << R"({"HELLO":"Hello"})";
  // English exists in both directories with different content, so the answer shows which one was
  // read; French exists only in the second one.
  std::ofstream(home.path() + "/webclient/lang/en.json") << R"({"HELLO":"ignored"})";
  std::ofstream(home.path() + "/webclient/lang/fr.json") << R"({"HELLO":"Bonjour"})";
  // This file exists but must not be served, since its name is longer than two letters.
  std::ofstream(home.path() + "/lang/english.json") << "{}";
  // A directory with a fitting name passes the path check and has to be refused when it is read.
  fs::create_directories(home.path() + "/lang/dd.json");
  config::SetGlobal([&](config::Config& c) { c.HomeDir = home.path(); });

  struct Case {
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"lang=en", 200, R"({"HELLO":"Hello"})"},      {"lang=fr", 200, R"({"HELLO":"Bonjour"})"},
      {"lang=de", 404, "404 page not found\n"},      {"", 404, "404 page not found\n"},
      {"lang=english", 404, "404 page not found\n"}, {"lang=..%2Fx", 404, "404 page not found\n"},
      {"lang=e1", 404, "404 page not found\n"},      {"lang=en.json", 404, "404 page not found\n"},
      {"lang=dd", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto a = Get(c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
    if (c.status == 200) { EXPECT_EQ(a.type, "application/json") << c.query; }
  }
  // The configuration is shared by the whole process, so the temporary path must not stay in it
  // for other tests.
  config::SetGlobal([](config::Config& c) { c.HomeDir.clear(); });
}

}  // namespace
}  // namespace orv::dashboard::pages
