// Template sets: many texts and files in one set, executed by name.
#include "platform/gotemplate/template_set.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orv::platform::gotemplate {
namespace {

namespace fs = std::filesystem;

// A directory of its own for a test, removed with its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // A writable array, not a pointer to a literal: mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orv-gotemplate-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // test parses it.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name) << text;
  }

 private:
  fs::path path_;
};

TEST(TemplateSets, TemplatesOfOneSetIncludeEachOther) {
  TemplateSet set(Mode::kHtml);
  ASSERT_TRUE(set.Parse("_nav.html", "<nav>{{.User}}</nav>"));
  ASSERT_TRUE(set.Parse("_index.html", "<body>{{template \"_nav.html\" .}}</body>"));
  // The value is escaped where the included template writes it, while the markup of both templates
  // passes through unchanged.
  EXPECT_EQ(set.Execute("_index.html", {{"User", "<ann>"}}).value(),
            "<body><nav>&lt;ann&gt;</nav></body>");
  // Names come in the map's key order, not in parse order: "_nav.html" was parsed first but sorts
  // second.
  EXPECT_EQ(set.Names(), (std::vector<std::string>{"_index.html", "_nav.html"}));
}

TEST(TemplateSets, RedefinitionReplacesButEmptyTextKeepsTheOld) {
  TemplateSet set;
  ASSERT_TRUE(set.Parse("a", "first"));
  ASSERT_TRUE(set.Parse("a", "second"));
  EXPECT_EQ(set.Execute("a", {}).value(), "second");
  // A text made only of defines leaves its own name as it was and adds the defines.
  ASSERT_TRUE(set.Parse("a", "  {{define \"b\"}}bee{{end}}\n"));
  EXPECT_EQ(set.Execute("a", {}).value(), "second");
  EXPECT_EQ(set.Execute("b", {}).value(), "bee");
  // An empty text under a new name is an empty template.
  ASSERT_TRUE(set.Parse("empty", ""));
  EXPECT_EQ(set.Execute("empty", {}).value(), "");
}

TEST(TemplateSets, ExecutionStopsPastItsOutputOrTimeBound) {
  Json data = {{"l", Json::array()}};
  // The list holds 0 to 99, so four nested ranges make 100^4 passes.
  for (int i = 0; i < 100; ++i) data["l"].push_back(i);
  TemplateSet set;
  // 10^8 passes: 100 MB of output, or as long without any.
  ASSERT_TRUE(set.Parse("loud",
                        "{{range .l}}{{range $.l}}{{range $.l}}{{range $.l}}x{{end}}"
                        "{{end}}{{end}}{{end}}"));
  // The innermost body is empty, so no output bound could end this one; the time bound has to.
  ASSERT_TRUE(set.Parse("quiet",
                        "{{range .l}}{{range $.l}}{{range $.l}}{{range $.l}}{{end}}"
                        "{{end}}{{end}}{{end}}"));
  auto loud = set.Execute("loud", data, {}, {.max_output = 1000});
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().kind, ErrorKind::kExhausted);
  EXPECT_NE(loud.error().message.find("output longer than 1000 bytes"), std::string::npos)
      << loud.error().message;
  auto quiet = set.Execute("quiet", data, {}, {.max_time = std::chrono::milliseconds(1)});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind, ErrorKind::kTimeout);
  EXPECT_NE(quiet.error().message.find("took longer than 1 ms"), std::string::npos)
      << quiet.error().message;
  // Output just at the bound is whole.
  ASSERT_TRUE(set.Parse("small", "{{range .l}}x{{end}}"));
  // 100 elements write 100 bytes against a bound of 100: reaching the bound is allowed, passing it
  // is not.
  EXPECT_EQ(set.Execute("small", data, {}, {.max_output = 100}).value(), std::string(100, 'x'));
}

// The message quotes the name that was asked for, and the failure comes from the set itself before
// any tree runs.
TEST(TemplateSets, UnknownNameIsAnError) {
  TemplateSet set;
  auto out = set.Execute("missing.html", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "template: no template \"missing.html\" in the set");
}

TEST(TemplateSets, ParsesFilesByBaseNameAndGlobsInNameOrder) {
  TempDir dir;
  dir.Write("b.html", "B{{template \"a.html\" .}}");
  dir.Write("a.html", "A{{.}}");
  // Would fail to parse, so the glob below succeeds only if the pattern keeps this file out.
  dir.Write("notes.txt", "{{ broken");
  TemplateSet set(Mode::kHtml);
  ASSERT_TRUE(set.ParseGlob(dir.path(), "*.html"));
  EXPECT_FALSE(set.Has("notes.txt"));
  // The data is the bare string "x", so dot is "x": b.html writes "B" and passes dot on to a.html,
  // which writes "A" and then "x".
  EXPECT_EQ(set.Execute("b.html", "x").value(), "BAx");

  auto none = set.ParseGlob(dir.path(), "*.tmpl");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("pattern matches no files"), std::string::npos);
  auto broken = set.ParseFile(dir.path() / "notes.txt");
  ASSERT_FALSE(broken);
  // The template name in the message is the file's base name, without the temporary directory.
  EXPECT_EQ(broken.error().message, "template: notes.txt:1:1: unclosed action");
  EXPECT_FALSE(set.ParseFile(dir.path() / "absent.html"));
}

TEST(TemplateSets, FreshSetSharesFunctionsNotTemplates) {
  FuncMap funcs;
  funcs.Add("shout", 1, [](Args a) -> Result<Value> { return Value::Of(a[0].str() + "!"); });
  TemplateSet shared(Mode::kText, std::move(funcs));
  ASSERT_TRUE(shared.Parse("base", "base"));
  TemplateSet mine = shared.Fresh();
  // Function names are resolved while parsing, so this succeeds only because the fresh set has the
  // functions of `shared`.
  ASSERT_TRUE(mine.Parse("test", "{{shout .}}"));
  EXPECT_EQ(mine.Execute("test", "hi").value(), "hi!");
  // Neither set sees the other's templates, whichever was parsed first.
  EXPECT_FALSE(mine.Has("base"));
  EXPECT_FALSE(shared.Has("test"));
}

TEST(TemplateSets, ParseFailureLeavesTheSetUnchanged) {
  TemplateSet set;
  ASSERT_TRUE(set.Parse("a", "old"));
  // The define of "c" is complete before the faulty {{if}}, so this shows that trees finished
  // before the error are not stored either.
  ASSERT_FALSE(set.Parse("a", "{{define \"c\"}}c{{end}}{{if}}"));
  EXPECT_EQ(set.Execute("a", {}).value(), "old");
  EXPECT_FALSE(set.Has("c"));
}

}  // namespace
}  // namespace orv::platform::gotemplate
