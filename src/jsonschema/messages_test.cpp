/*
 * Checks the rendering of templates, the default texts behind each Msg, the shared template cache
 * under several threads, and the full error line with its field name. Expected texts are written
 * out, so they pin both the templates and the way details are printed.
 */
#include "jsonschema/messages.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "jsonschema/result.hpp"

namespace orv::jsonschema {
namespace {

TEST(Messages, RendersDetailsInTheirTextForms) {
  ErrorDetails d{{"a", std::string("text")},
                 {"b", std::int64_t{10}},
                 {"c", 0.00001},
                 {"d", true},
                 {"e", Value::Array({Value::String("x")})}};
  // The float 0.00001 has the exponent -5, below the limit of -4, so it prints as "1e-05". The
  // array prints as JSON with its string quoted, unlike the plain text detail.
  EXPECT_EQ(FormatErrorDescription("{{.a}} {{.b}} {{.c}} {{.d}} {{.e}} {{.missing}}", d),
            R"(text 10 1e-05 true ["x"] <no value>)");
}

TEST(Messages, BrokenTemplateGivesItsFailure) {
  EXPECT_EQ(FormatErrorDescription("oops {{.a", {}), "template: oops {{.a:1: unclosed action");
}

TEST(Messages, EveryLocaleTextIsUsableAndSomeAreExact) {
  // The trailing space belongs to the template and must survive.
  EXPECT_EQ(RenderMessage(Msg::NotAValidType, {{"type", "strnig"}}),
            "strnig is not a valid type -- ");
  EXPECT_EQ(RenderMessage(Msg::InvalidPropertyPattern, {{"property", "x1"}, {"pattern", "\"^x\""}}),
            "Property \"x1\" has a value that fails the schema of pattern \"^x\"");
  EXPECT_EQ(RenderMessage(Msg::HttpBadStatus, {{"status", "404 Not Found"}}),
            "Could not read schema from HTTP, response status is 404 Not Found");
  // With no details a good template still renders, with "<no value>" in its gaps; only a parse
  // failure starts with "template:".
  for (std::size_t i = 0; i < kMsgCount; ++i) {
    auto text = RenderMessage(static_cast<Msg>(i), {});
    EXPECT_FALSE(text.starts_with("template:")) << text;
  }
}

TEST(Messages, SameTemplateFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop variable changes while threads run. Each
    // thread writes only its own slot of seen, so the vector needs no lock, and the last pass
    // leaves 99 there.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        seen[t] = FormatErrorDescription("shared {{.n}} template", {{"n", std::int64_t{i}}});
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& s : seen) EXPECT_EQ(s, "shared 99 template");
}

TEST(Messages, ErrorLineAndField) {
  JsonContext root;
  auto at_root =
      NewError(ErrorKind::StringMultiCase, root, std::make_shared<const Value>(Value::String("pw")),
               {{"multi_case", true}});
  EXPECT_EQ(at_root.String(), "(root): String must include both lower and upper case characters");
  // The root name is dropped once there is a member below it, so the line starts with "password".
  JsonContext member({"(root)", "password"});
  auto at_member = NewError(ErrorKind::StringMultiCase, member, nullptr, {{"multi_case", true}});
  EXPECT_EQ(at_member.String(),
            "password: String must include both lower and upper case characters");
  // An error made without a value reads back as JSON null, so GetValue can be used without a null
  // check.
  EXPECT_EQ(at_member.GetValue().kind(), Kind::Null);
}

}  // namespace
}  // namespace orv::jsonschema
