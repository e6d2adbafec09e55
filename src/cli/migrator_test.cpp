/*
 * Runs the migration against an embedded document store in a temporary directory. The fixture
 * writes a configuration file naming that store and opens the same store itself, so a test can
 * insert APIs, run Migrate and read back what was stored. Results are judged by the returned
 * status, the captured output and the documents, which covers conversion, a repeated run, a
 * malformed entry and a failed connection.
 */
#include "cli/migrator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/docstore/connect/connect.hpp"
#include "platform/docstore/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;
namespace ds = platform::docstore;

// value() throws on malformed JSON, so a mistake in a test's literal fails that test at once.
ds::Document D(std::string_view json) { return ds::DocumentFromJson(json).value(); }

// An old-form entry as the earlier release stored it.
ds::Document OldEntry(const char* type, const char* field, bool mapping) {
  // With mapping false the member is present but null, not absent. The planner member added at the
  // end has no counterpart in the new form and must disappear, and the binary config must come
  // through with its type unchanged.
  ds::Document e{{"typename", type}, {"fieldname", field}};
  e.Append("mapping", mapping ? ds::Value(D(R"({"disabled": true, "path": "a.b"})")) : ds::Value());
  e.Append("datasource", ds::Document{{"name", "HTTPJSONDataSource"},
                                      {"config", ds::Binary{0, R"({"url":"http://x"})"}}});
  e.Append("datasourceplannerfactory", ds::Document{{"any", 1}});
  return e;
}

class Migrate : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = (dir_ / "orv.conf").string();
    // The pieces join into one object, {"mongo_url": "embedded:<dir>/store"}, the same address the
    // fixture connects to next. The stream closes at the end of the statement, so the file is
    // complete before Migrate reads it.
    std::ofstream(conf_) << R"({"mongo_url": "embedded:)" << (dir_ / "store").string() << R"("})";
    auto client = ds::Connect("embedded:" + (dir_ / "store").string(), {});
    ASSERT_TRUE(client.has_value());
    apis_ = (*client)->GetDatabase("")->GetCollection("orv_apis");
  }

  // Uses a local Migrator and not the shared M(), so the configuration path does not carry over
  // between tests.
  std::pair<Status, std::string> Run() {
    Migrator m;
    m.Conf = conf_;
    ::testing::internal::CaptureStdout();
    // Kept in a variable so that Migrate has finished before the captured output is collected.
    auto status = m.Migrate();
    return {status, ::testing::internal::GetCapturedStdout()};
  }

  std::string Header() const { return "Loading configuration from " + conf_ + "\n\n"; }

  test_support::TempDir temp_;  // first: goes last
  // Initialised from temp_, so it has to be declared after it. Members are destroyed in reverse
  // order, which releases the collection before the directory goes.
  const fs::path dir_{temp_.path()};
  std::string conf_;
  std::shared_ptr<ds::Collection> apis_;
};

TEST_F(Migrate, RewritesOldEntriesAndLeavesNewOnesAlone) {
  // Already in the new form and inserted between two old ones: it must be neither changed nor
  // listed in the output.
  ds::Document fresh_api{
      {"name", "current"},
      {"graphql", ds::Document{{"type_field_configurations",
                                ds::Array{D(R"({"type_name": "Q", "field_name": "f"})")}}}}};
  ASSERT_TRUE(apis_->InsertOne(ds::Document{
      {"name", "first"},
      {"graphql",
       ds::Document{{"type_field_configurations", ds::Array{OldEntry("Query", "users", true),
                                                            OldEntry("User", "posts", false)}}}}}));
  ASSERT_TRUE(apis_->InsertOne(fresh_api));
  ASSERT_TRUE(apis_->InsertOne(ds::Document{
      {"name", "second"},
      {"graphql",
       ds::Document{{"type_field_configurations", ds::Array{OldEntry("Query", "me", false)}}}}}));

  auto [status, out] = Run();
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(out, Header() +
                     "Database migration is done for the following GraphQL APIs: [first second]. "
                     "You are good to go!\n");

  auto first = apis_->FindOne(D(R"({"name": "first"})")).value();
  // Refers into `first`, which therefore has to stay a named variable while the entries are
  // checked.
  const auto& entries =
      first.Get("graphql")->AsDocument().Get("type_field_configurations")->AsArray();
  ASSERT_EQ(entries.size(), 2u);  // all entries, in their order
  // Comparing the whole document also proves that the planner member is gone, since an extra
  // member would make the two unequal.
  ds::Document want{{"type_name", "Query"},
                    {"field_name", "users"},
                    {"mapping", D(R"({"disabled": true, "path": "a.b"})")},
                    {"data_source",
                     ds::Document{{"kind", "HTTPJSONDataSource"},
                                  {"data_source_config", ds::Binary{0, R"({"url":"http://x"})"}}}}};
  EXPECT_EQ(entries[0].AsDocument(), want) << ds::ToExtendedJson(entries[0]);
  EXPECT_EQ(entries[1].AsDocument().Get("type_name")->AsString(), "User");
  EXPECT_TRUE(entries[1].AsDocument().Get("mapping")->IsNull());  // a null mapping stays null

  auto current = apis_->FindOne(D(R"({"name": "current"})")).value();
  EXPECT_EQ(*current.Get("graphql"), *fresh_api.Get("graphql"));

  // The first run left no "typename" behind, so the query finds nothing and the run still
  // succeeds.
  auto [again, out2] = Run();  // safe to run again
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(out2, Header() + "There is no API needing migration. You are good to go!\n");
}

TEST_F(Migrate, AnUnreadableApiIsAFailureNotSuccess) {
  // The first entry has "typename", so the query selects this API; the number 5 after it is not a
  // document and makes the conversion fail.
  ASSERT_TRUE(apis_->InsertOne(ds::Document{
      {"name", "broken"},
      {"graphql",
       ds::Document{{"type_field_configurations", ds::Array{OldEntry("Q", "f", false), 5}}}}}));
  auto [status, out] = Run();
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(out.find("Couldn't migrate: "), std::string::npos) << out;
}

TEST_F(Migrate, AnUnreachableStoreIsReported) {
  // Replaces the fixture's configuration with a URL that names no host, so the failure comes from
  // connecting and not from loading.
  std::ofstream(conf_) << R"({"mongo_url": "mongodb://"})";
  auto [status, out] = Run();
  ASSERT_FALSE(status.has_value());
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(out.rfind(Header() + "Couldn't connect to Mongo: ", 0), 0u) << out;
}

}  // namespace
}  // namespace orv::cli
