#include "platform/graphql/projection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/record/json_text.hpp"

namespace orv::platform::graphql {
namespace {

Projection Keep(std::initializer_list<std::pair<const std::string, Projection>> members) {
  Projection p;
  p.members = members;
  return p;
}

Projection All() {
  Projection p;
  p.whole = true;
  return p;
}

TEST(ParseProjected, KeepsWhatTheSelectionReaches) {
  const std::string text =
      R"({"apis":[{"api_id":"a1","name":"One","__typename":"Api","proxy":{"listen_path":"/one/","targets":[1,2]},)"
      R"("big":{"deep":[{"x":"\u00e9\"}"}]}},{"name":"Two","api_id":"a2","proxy":null}],"pages":3,"n\u0061me":"esc"})";
  const Projection reach = Keep({{"apis", Keep({{"name", All()}, {"proxy", Keep({{"listen_path", All()}})}})},
                                 {"name", All()}});
  auto value = ParseProjected(text, &reach);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value,
            record::ParseJsonOrThrow<Json>(
                R"({"apis":[{"name":"One","__typename":"Api","proxy":{"listen_path":"/one/"}},)"
                R"({"name":"Two","proxy":null}],"name":"esc"})"));
  // Without a projection, the whole value, the same as the JSON library reads it.
  EXPECT_EQ(ParseProjected(text, nullptr), record::ParseJsonOrThrow<Json>(text));
  Projection whole = All();
  EXPECT_EQ(ParseProjected(text, &whole), record::ParseJsonOrThrow<Json>(text));
  // The last of equal member names wins, as in a full read.
  const Projection id = Keep({{"id", All()}});
  EXPECT_EQ(ParseProjected(R"({"id":1,"x":[],"id":2})", &id),
            record::ParseJsonOrThrow<Json>(R"({"id":2})"));
  // A projection that expects an object takes what is there.
  EXPECT_EQ(ParseProjected(R"(  "text" )", &id), Json("text"));
}

// Skipped members are checked as JSON all the same: text that is not one JSON value is refused
// wherever the fault stands.
TEST(ParseProjected, RefusesTextThatIsNotJson) {
  const Projection id = Keep({{"id", All()}});
  const char* bad[] = {
      "",
      "404 page not found",
      R"({"id":1} x)",
      R"({"id":1,"skip":01})",
      R"({"id":1,"skip":"bad \q escape"})",
      R"({"id":1,"skip":"\u12G4"})",
      "{\"id\":1,\"skip\":\"tab\tinside\"}",
      R"({"id":1,"skip":[1,2,]})",
      R"({"id":1,"skip":{"a" 1}})",
      R"({"id":1,"skip":tru})",
      R"({"id":1,"skip":-})",
      R"({"id":1,"skip":1.})",
      R"({"id":1,"skip":"unterminated})",
      R"({"id":[1,})",
      R"({"id":1,})",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseProjected(text, &id)) << text;
  const std::string deep = "{\"skip\":" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_FALSE(ParseProjected(deep, &id));
  const std::string fine = "{\"skip\":" + std::string(100, '[') + std::string(100, ']') + ",\"id\":7}";
  EXPECT_EQ(ParseProjected(fine, &id), record::ParseJsonOrThrow<Json>(R"({"id":7})"));
  // An answer may wrap a value that came in at the bound on JSON from outside (200 levels): a
  // member read whole goes deeper than that, within the reader's own bound.
  const std::string wrapped = "{\"id\":" + std::string(300, '[') + std::string(300, ']') + "}";
  auto read = ParseProjected(wrapped, &id);
  ASSERT_TRUE(read);
  EXPECT_EQ(JsonText(*read).size(), wrapped.size());
}

TEST(Projection, MergeWidens) {
  Projection a = Keep({{"x", Keep({{"y", All()}})}});
  a.Merge(Keep({{"x", Keep({{"z", All()}})}, {"w", All()}}));
  EXPECT_EQ(a.members.size(), 2u);
  EXPECT_EQ(a.members["x"].members.size(), 2u);
  a.Merge(Keep({{"x", All()}}));
  EXPECT_TRUE(a.members["x"].whole);
  EXPECT_TRUE(a.members["x"].members.empty());
}

}  // namespace
}  // namespace orv::platform::graphql
