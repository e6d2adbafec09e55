/*
 * Drives the definition and reload routes through the control API and checks both the answers and
 * the files left in a temporary folder. Writes are judged by what File and Files find there, while
 * reads are judged against the set that LoadApis puts in place without writing files. The reload
 * test counts queued and awaited reloads and watches Redis for the message a group reload
 * publishes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/record/json_text.hpp"
#include "tests/support/gatewaylib/control_api_fixture.hpp"
#include "tests/support/gatewaylib/redis_monitor.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::controlapi {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class ControlApiFiles : public test_support::ControlApiFixture {
 protected:
  void SetUp() override {
    ControlApiFixture::SetUp();
    // Each test runs on a new fixture object and so has an empty folder of its own. The handlers
    // read AppPath at each call, so setting it here is enough.
    Configure([this](config::Config& c) { c.AppPath = apps_.path(); });
  }
  std::string File(const std::string& name) {
    std::ifstream in(apps_.path() + "/" + name);
    // Tells a missing file from an empty one, which would read as "".
    if (!in) return "<none>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(apps_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so the names are sorted to compare equal to a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  test_support::TempDir apps_;
};

// The rows share one folder and run in order, each starting from the files the earlier rows left:
// a1.json appears in the first row and stays until the last one deletes it. Moving a row changes
// the file lists expected after it. Refused rows repeat the previous list to show that nothing was
// written. The row without an id creates ".json", which sorts before "a1.json".
TEST_F(ControlApiFiles, WriteMismatchAndDeleteTable) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;               // "key/action" on 200, else the message
    std::vector<std::string> files;  // in app_path afterwards
  } cases[] = {
      {"POST", "/orv/apis", R"({"api_id":"a1","name":"one"})", 200, "a1/added", {"a1.json"}},
      {"POST", "/orv/apis", R"({"api_id":"a1","name":"two"})", 200, "a1/added", {"a1.json"}},
      {"PUT", "/orv/apis/a1", R"({"api_id":"a1","name":"three"})", 200, "a1/modified", {"a1.json"}},
      {"POST",
       "/orv/apis/abc",
       R"({"api_id":"xyz"})",
       400,
       "Request APIID does not match that in Definition! For Updtae operations these must match.",
       {"a1.json"}},
      {"PUT",
       "/orv/apis",
       R"({"api_id":"a1"})",
       400,
       "Must specify an apiID to update",
       {"a1.json"}},
      {"POST", "/orv/apis", R"({"api_id":"../x"})", 400, "Request malformed", {"a1.json"}},
      {"POST", "/orv/apis", R"({"api_id":"sub/x"})", 400, "Request malformed", {"a1.json"}},
      {"POST", "/orv/apis", R"({"api_id":5})", 400, "Request malformed", {"a1.json"}},
      {"POST", "/orv/apis", "not json", 400, "Request malformed", {"a1.json"}},
      {"POST", "/orv/apis", R"({"name":"no id"})", 200, "/added", {".json", "a1.json"}},
      {"DELETE", "/orv/apis/", "", 400, "Must specify an apiID to delete", {".json", "a1.json"}},
      {"DELETE", "/orv/apis/zz", "", 500, "Delete failed", {".json", "a1.json"}},
      {"DELETE", "/orv/apis/a1", "", 200, "a1/deleted", {".json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto r = Call(c.method, c.target, c.body);
    EXPECT_EQ(r.Status(), c.status) << r.Body();
    Json reply = Body(r);
    if (c.status == 200) {
      // Joins two reply fields to fit the table's one column: key "a1" and action "added" give
      // "a1/added", and an empty key gives "/added".
      EXPECT_EQ(reply["key"].get<std::string>() + "/" + reply["action"].get<std::string>(),
                c.reply);
    } else {
      EXPECT_EQ(reply["message"], c.reply);
    }
    // The listing includes names that start with a dot, so a temporary file left behind by a write
    // would fail here.
    EXPECT_EQ(Files(), c.files);
  }
  ASSERT_EQ(Call("POST", "/orv/apis", R"({"api_id":"a2","name":"<two>"})").Status(), 200);
  std::string text = File("a2.json");
  // The stored text is indented by two spaces and, unlike the HTTP answers, has no newline at its
  // end.
  EXPECT_TRUE(text.starts_with("{\n  \"")) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(record::ParseJsonOrThrow(text)["name"], "<two>");
  // Exactly mode 0644; a file left as mkstemp creates it would have 0600.
  EXPECT_EQ(fs::status(apps_.path() + "/a2.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Shows that reads follow the loaded set and not the folder: the list is empty until LoadApis
// runs, and "a1" is then readable although no file exists for it. The route answers with and
// without a trailing slash.
TEST_F(ControlApiFiles, ReadsServeTheLoadedApis) {
  EXPECT_EQ(Call("GET", "/orv/apis").Body(), "[]\n");
  LoadApis({Api("a1", "o1")});
  auto list = Body(Call("GET", "/orv/apis/"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["api_id"], "a1");
  EXPECT_EQ(Body(Call("GET", "/orv/apis/a1"))["org_id"], "o1");
  auto missing = Call("GET", "/orv/apis/zz");
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(Body(missing)["message"], "API not found");
  // Loaded from elsewhere: no file to delete.
  EXPECT_EQ(Body(Call("DELETE", "/orv/apis/a1"))["message"], "Delete failed");
}

// The body is a valid definition, so only the switch can cause the refusal, and the folder must
// stay empty.
TEST_F(ControlApiFiles, NodeApiSourceRefusesWrites) {
  Configure([](config::Config& c) { c.UseDBAppConfigs = true; });
  auto r = Call("POST", "/orv/apis", R"({"api_id":"a1"})");
  EXPECT_EQ(r.Status(), 500);
  EXPECT_EQ(Body(r)["message"], "Due to enabled use_db_app_configs, please use the Dashboard API");
  EXPECT_TRUE(Files().empty());
}

// Eight threads write the same id ten times each. Every thread uses its own letter and length,
// from 2000 times "a" to 2700 times "h", so a file mixed from two writes would show as broken JSON
// or as a name with more than one letter.
TEST_F(ControlApiFiles, ConcurrentWritesOfOneIdLeaveAWholeDefinition) {
  Call("GET", "/orv/apis");  // mounts the control API before the threads share it
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] {
      Json body = {{"api_id", "same"}, {"name", std::string(2000 + i * 100, 'a' + i)}};
      for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(Call("POST", "/orv/apis", record::DumpJson(body)).Status(), 200);
      }
    });
  }
  for (auto& w : writers) w.join();
  Json stored = record::ParseJsonOrThrow(File("same.json"));
  std::string name = stored["name"];
  // Any thread may have written last, so the test asks only that all letters equal the first one.
  EXPECT_EQ(name, std::string(name.size(), name[0]));
  EXPECT_EQ(Files(), std::vector<std::string>{"same.json"});
}

// Of the four queries only the exact "block=true" waits, hence three queued reloads and one
// awaited. The answer's body does not tell them apart.
TEST_F(ControlApiFiles, ReloadsWaitOnlyForBlockTrue) {
  for (std::string query : {"", "?block=TRUE", "?block=1", "?block=true"}) {
    auto r = Call("GET", "/orv/reload" + query);
    EXPECT_EQ(r.Body(), "{\"status\":\"ok\",\"message\":\"\"}\n");
  }
  EXPECT_EQ(reloads_queued_, 3);
  EXPECT_EQ(reloads_waited_, 1);

  // Has to be listening before the request, since Redis reports to a monitor only the commands
  // that arrive after it has connected.
  test_support::RedisMonitor monitor(redis_.address());
  EXPECT_EQ(Call("GET", "/orv/reload/group").Body(), "{\"status\":\"ok\",\"message\":\"\"}\n");
  int published = 0;
  for (const auto& command : monitor.Take()) {
    std::string head = "PUBLISH orv.cluster.notifications ";
    // Other commands may reach Redis in the meantime and are skipped; the count at the end still
    // demands exactly one notification.
    if (!command.starts_with(head)) continue;
    Json n = record::ParseJsonOrThrow(command.substr(head.size()));
    EXPECT_EQ(n["command"], "GroupReload");
    EXPECT_EQ(n["payload"], "");
    EXPECT_FALSE(n["signature"].get<std::string>().empty());
    ++published;
  }
  EXPECT_EQ(published, 1);
}

}  // namespace
}  // namespace orv::gatewaylib::controlapi
