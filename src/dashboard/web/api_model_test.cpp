/*
 * Checks path resolution, the outcomes of a model check and the schemas the repository ships. The
 * fixture writes a small schema into a fresh temporary directory for each of its tests, so they
 * can edit it freely, while the last test reads the shipped files. Error texts are compared
 * exactly and in order, so a change in the validator's wording shows up here.
 */
#include "dashboard/web/api_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "lib/log/logger.hpp"

namespace orv::dashboard::web {
namespace {

namespace fs = std::filesystem;

// The repository's shipped schema directory (tests run in this source folder).
const fs::path kShippedHome = fs::absolute("../../../home");

// Collects the shared logger's lines for as long as it lives. The sink holds `this`, so the
// destructor has to replace it, or the next log line would write into a destroyed object. What it
// installs is a plain stderr sink, not whatever was set before, so two of these should not
// overlap.
class CapturedLog {
 public:
  CapturedLog() {
    orv::log::Shared().SetSink(
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          text_ += line;
        },
        false);
  }
  ~CapturedLog() {
    orv::log::Shared().SetSink(
        [](std::string_view line) { fwrite(line.data(), 1, line.size(), stderr); }, false);
  }
  std::string Text() {
    // The text is copied under the lock, so a line logged from another thread can't change it
    // while it is read.
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

class ApiModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so this must be a writable array and not a pointer to
    // a literal.
    char name[] = "/tmp/orv-apimodel-XXXXXX";
    home_ = ::mkdtemp(name);
    fs::create_directories(home_ + "/schemas");
    // The unnamed stream is closed at the end of the statement, so the schema is fully on disk
    // before a test reads it.
    std::ofstream(home_ + "/schemas/thing.json")
        << R"({"type":"object","properties":{"n":{"type":"integer"}},"required":["name"]})";
  }
  void TearDown() override { fs::remove_all(home_); }
  std::string home_;
};

TEST(SchemaFiles, PathsUnderHome) {
  EXPECT_EQ(SchemaFilePath("/opt/dash", "./schemas/user.json"), "/opt/dash/schemas/user.json");
  EXPECT_EQ(SchemaFilePath("/opt/dash", "/etc/dash/user.json"), "/etc/dash/user.json");
  EXPECT_EQ(SchemaFilePath("/opt/dash", "../shared/user.json"), "/opt/shared/user.json");
  EXPECT_EQ(SchemaFilePath("/opt/dash/", "schemas//x/./y.json"), "/opt/dash/schemas/x/y.json");
  // An empty home falls back to the directory the tests run in.
  EXPECT_EQ(SchemaFilePath("", "schemas/a.json"), fs::current_path().string() + "/schemas/a.json");
}

TEST_F(ApiModelTest, ValidTextPasses) {
  auto check = ApiModel{"./schemas/thing.json"}.IsJsonValid(R"({"name":"x","n":2})", home_);
  EXPECT_TRUE(check.valid);
  EXPECT_TRUE(check.errors.empty());
}

TEST_F(ApiModelTest, TwoBrokenRulesGiveTwoErrors) {
  // One text breaks both rules: "name" is absent and 2.5 is not an integer. The missing member is
  // reported first.
  auto check = ApiModel{"./schemas/thing.json"}.IsJsonValid(R"({"n":2.5})", home_);
  EXPECT_FALSE(check.valid);
  EXPECT_EQ(ErrorTexts(check.errors),
            (std::vector<std::string>{"name: name is required",
                                      "n: Invalid type. Expected: integer, given: number"}));
}

TEST_F(ApiModelTest, UncheckableGivesNoErrorsAndLogs) {
  CapturedLog log;
  auto missing = ApiModel{"./schemas/none.json"}.IsJsonValid("{}", home_);
  EXPECT_FALSE(missing.valid);
  EXPECT_TRUE(missing.errors.empty());
  EXPECT_NE(log.Text().find("Validation Error: open " + home_ + "/schemas/none.json: no such file"),
            std::string::npos)
      << log.Text();

  // The log still holds the lines of the first check, so the search below looks for a different
  // message. An empty text fails in decoding, after the schema has loaded.
  auto not_json = ApiModel{"./schemas/thing.json"}.IsJsonValid("", home_);
  EXPECT_FALSE(not_json.valid);
  EXPECT_TRUE(not_json.errors.empty());
  EXPECT_NE(log.Text().find("Validation Error: EOF"), std::string::npos);
}

TEST_F(ApiModelTest, EditedSchemaTakesEffectAtOnce) {
  // The path is absolute, so "/elsewhere" plays no part in finding the file.
  ApiModel model{home_ + "/schemas/thing.json"};
  EXPECT_TRUE(model.IsJsonValid(R"({"name":"x"})", "/elsewhere").valid);
  // The same body that passed now lacks "other". It would still pass if the schema compiled for
  // the first check were used again.
  std::ofstream(home_ + "/schemas/thing.json", std::ios::trunc) << R"({"required":["other"]})";
  EXPECT_FALSE(model.IsJsonValid(R"({"name":"x"})", "/elsewhere").valid);
}

struct Holder {
  ApiModel Model;
  std::string Name;
};
ORV_RECORD(Holder, (Model, "api_model", record::BsonSkip()), (Name, "name"));

TEST(ApiModelJson, IsAnEmptyObjectAndIgnoredOnInput) {
  Holder h{{"./schemas/user.json"}, "n"};
  EXPECT_EQ(record::ToJson(h), R"({"api_model":{},"name":"n"})");
  Holder read;
  // Input must not be able to point a model at another schema file, so the codec skips whatever
  // api_model contains and the path stays empty.
  ASSERT_TRUE(record::FromJson(R"({"api_model":{"schemaPath":"/etc/x"},"name":"m"})", read));
  EXPECT_EQ(read.Model.schemaPath, "");
  EXPECT_EQ(read.Name, "m");
}

// The schema files shipped in the repository compile and enforce what they promise.
TEST(ShippedSchemas, CompileAndCheck) {
  // An empty `errors` list means that the body must be valid.
  struct Case {
    const char* file;
    std::string body;
    std::vector<std::string> errors;
  };
  // Password bodies are bare JSON strings, so their errors are reported at "(root)": "abc" has 3
  // characters where 6 are needed. The basic_auth body without its data gives two errors for one
  // omission, the missing member itself and the allOf that contains it.
  for (
      const auto& c : std::vector<Case>{
          {"./schemas/user.json",
           R"({"first_name":"Ada","last_name":"L","email_address":"ada@example.com","active":true,)"
           R"("user_permissions":{"users":"admin"}})",
           {}},
          {"./schemas/user.json",
           R"({"first_name":"Ada","user_permissions":{"users":"all"}})",
           {"last_name: last_name is required", "email_address: email_address is required",
            "user_permissions: user_permissions must be one of the following: \"read\", "
            "\"write\", \"admin\", \"deny\""}},
          {"./schemas/password.json", R"("secret1")", {}},
          {"./schemas/password.json",
           R"("abc")",
           {"(root): String length must be greater than or equal to 6"}},
          {"./schemas/developer_password.json",
           R"("")",
           {"(root): String length must be greater than or equal to 6"}},
          {"./schemas/key_data.json", R"({"rate":10,"per":60,"tags":["a"]})", {}},
          {"./schemas/key_data.json",
           R"({"rate":"10"})",
           {"rate: Invalid type. Expected: number, given: string"}},
          {"./schemas/basic_auth.json", R"({"rate":1,"basic_auth_data":{"password":"p"}})", {}},
          {"./schemas/basic_auth.json",
           R"({"rate":1})",
           {"basic_auth_data: basic_auth_data is required",
            "(root): Must validate all the schemas (allOf)"}},
          {"./schemas/org_key_data.json", R"({"org_id":"o1"})", {}},
          {"./schemas/oauth_app_request.json", R"({"redirect_uri":"http://a.test/cb"})", {}},
          {"./schemas/webhook.json",
           R"({"method":"FETCH","target_path":"http://a.test"})",
           {"method: method must be one of the following: \"GET\", \"PUT\", \"POST\", "
            "\"PATCH\", \"DELETE\""}},
          {"./schemas/developer.json", R"({"email":"d@example.com","fields":{"a":"b"}})", {}},
      }) {
    auto check = ApiModel{c.file}.IsJsonValid(c.body, kShippedHome.string());
    EXPECT_EQ(ErrorTexts(check.errors), c.errors) << c.file << " " << c.body;
    // Needed beside the list comparison: a schema file that can't be loaded also gives no errors,
    // and only `valid` being false reveals it.
    EXPECT_EQ(check.valid, c.errors.empty()) << c.file << " " << c.body;
  }
}

}  // namespace
}  // namespace orv::dashboard::web
