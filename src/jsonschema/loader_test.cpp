/*
 * Checks how references parse and resolve, how each kind of loader turns its source into a JSON
 * value, and how a schema built from a loader finds the definitions it refers to. Sources come
 * from four places: an in-memory file map, a temporary directory, literal texts and a local HTTP
 * stub. The later tests run the whole path, in which a loader goes to Schema::New and the schema
 * then validates a document given by a second loader. Error texts are compared in full, so a
 * change of wording breaks these tests.
 */
#include "jsonschema/loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "jsonschema/schema.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/http_stub.hpp"

namespace orv::jsonschema {
namespace {

// Serves files from memory and records which paths were opened.
class MemoryFileSystem final : public FileSystem {
 public:
  // The map is fixed from here on; only the list of opened paths changes, which is why that list
  // and its mutex are mutable under the const ReadFile.
  explicit MemoryFileSystem(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  Result<std::string> ReadFile(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a path that is not in the map still shows up in Opened().
    opened_.push_back(path);
    auto it = files_.find(path);
    if (it == files_.end()) return Fail("open " + path + ": no such file or directory");
    return it->second;
  }
  // Returns a copy made under the lock, so the caller can read it while other reads go on.
  std::vector<std::string> Opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::map<std::string, std::string> files_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// Each case joins a base and a reference. A relative path replaces the last segment of the base,
// so "../d.json" against /a/b/c.json steps from /a/b/ up to /a/d.json. A fragment alone keeps the
// base path and replaces the old fragment, and "//other.test/x" keeps only the scheme. With an
// empty base, a relative path gains a leading slash.
TEST(References, UrlTextsAndResolution) {
  struct Case {
    std::string base, ref, resolved;
  };
  for (const auto& c : {
           Case{"file:///a/b/c.json", "d.json#/x", "file:///a/b/d.json#/x"},
           Case{"file:///a/b/c.json#/old", "#/definitions/y", "file:///a/b/c.json#/definitions/y"},
           Case{"file:///a/b/c.json", "../d.json", "file:///a/d.json"},
           Case{"file:///a/b/c.json", "/e/f.json", "file:///e/f.json"},
           Case{"http://h.test/s/a.json", "b.json#/p", "http://h.test/s/b.json#/p"},
           Case{"http://h.test/s/a.json", "//other.test/x", "http://other.test/x"},
           Case{"", "#/definitions/a", "#/definitions/a"},
           Case{"", "other.json", "/other.json"},
       }) {
    auto base = JsonReference::Parse(c.base);
    auto ref = JsonReference::Parse(c.ref);
    // Both are dereferenced below, so a parse failure has to end the test here.
    ASSERT_TRUE(base && ref) << c.base << " " << c.ref;
    auto resolved = base->Inherits(*ref);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->String(), c.resolved) << c.base << " + " << c.ref;
  }
}

TEST(References, FlagsAndPointer) {
  auto r = JsonReference::Parse("file:///s/user.json#/definitions/a~1b%20c");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->HasFileScheme());
  EXPECT_TRUE(r->HasFullFilePath());
  EXPECT_TRUE(r->IsCanonical());
  // Percent escapes are decoded in the tokens but the pointer escape "~1" is not: "a~1b%20c" gives
  // "a~1b c", with "~1" still standing for a slash.
  EXPECT_EQ(r->PointerTokens(), (std::vector<std::string>{"definitions", "a~1b c"}));
  EXPECT_EQ(r->StringWithoutFragment(), "file:///s/user.json");

  // A bare "#" is the same as no reference at all: it prints as the empty text and has no tokens.
  auto empty = JsonReference::Parse("#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->String(), "");
  EXPECT_TRUE(empty->PointerTokens().empty());

  auto relative = JsonReference::Parse("schemas/user.json");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->HasUrlPathOnly());
  EXPECT_FALSE(relative->IsCanonical());
  EXPECT_TRUE(JsonReference::Parse("#/a")->HasFragmentOnly());
  EXPECT_TRUE(JsonReference::Parse("https://h.test/x")->IsCanonical());
  // With a single slash there is a scheme but no host, and a web reference needs both to be
  // canonical.
  EXPECT_FALSE(JsonReference::Parse("https:/x")->IsCanonical());
}

// Each refused text fails for a different reason, and the message quotes the input as given. In
// the first case the space is not what gets reported; the control character is.
TEST(References, UrlRefusals) {
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"a b\x01", "parse \"a b\x01\": net/url: invalid control character in URL"},
           {":x", "parse \":x\": missing protocol scheme"},
           {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
           {"x%zz", "parse \"x%zz\": invalid URL escape \"%zz\""},
           {"http://h:port/", "parse \"http://h:port/\": invalid port \":port\" after host"},
       }) {
    auto r = JsonReference::Parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, error);
  }
}

TEST(Loaders, FileReferenceOpensPathIgnoringHost) {
  auto fs = std::make_shared<MemoryFileSystem>(std::map<std::string, std::string>{
      {"/abs/s.json", R"({"type":"string"})"}, {"/user.json", R"({"type":"number"})"}});
  auto plain = NewReferenceLoaderFileSystem("file:///abs/s.json", fs)->LoadJson();
  ASSERT_TRUE(plain);
  EXPECT_EQ(CanonicalText(*plain), R"({"type":"string"})");
  // "file://schemas/user.json": "schemas" is the host; only "/user.json" is opened.
  auto hosted = NewReferenceLoaderFileSystem("file://schemas/user.json", fs)->LoadJson();
  ASSERT_TRUE(hosted);
  // The list holds both loads in order, so its last entry belongs to the hosted reference.
  EXPECT_EQ(fs->Opened().back(), "/user.json");
}

TEST(Loaders, RelativeReferenceCannotBeASchema) {
  // The reference itself parses; it is Schema::New that refuses it, since a relative path names no
  // place to load from.
  auto schema = Schema::New(*NewReferenceLoader("schemas/user.json"));
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().message, "Reference schemas/user.json must be canonical");
}

// Only the first JSON value of a text is read, so "{} and more" loads as an empty object, while a
// text without any value fails with "EOF".
TEST(Loaders, TextBytesAndValues) {
  auto text = NewStringLoader("{} and more");
  EXPECT_EQ(text->GetJsonReference()->String(), "");
  ASSERT_TRUE(text->LoadJson());
  EXPECT_TRUE(text->LoadJson()->IsObject());
  auto empty = NewStringLoader("")->LoadJson();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "EOF");

  std::string raw = "[1.0]";
  auto bytes = NewBytesLoader(std::vector<unsigned char>(raw.begin(), raw.end()))->LoadJson();
  ASSERT_TRUE(bytes);
  // The number keeps its source spelling: "1.0" is not shortened to "1".
  EXPECT_EQ(CanonicalText(*bytes), "[1.0]");

  auto value = NewValueLoader(record::ParseJsonOrThrow(R"({"b":[true,null],"a":"x"})"))->LoadJson();
  ASSERT_TRUE(value);
  // Members are written in key order, so "a" comes before "b" although the input has them the
  // other way round.
  EXPECT_EQ(CanonicalText(*value), R"({"a":"x","b":[true,null]})");
  // The byte 0xff cannot occur in UTF-8, so this string has no JSON text; the loader has to report
  // that as an error result rather than let an exception out.
  auto unwritable = NewValueLoader(nlohmann::json(std::string("\xff")))->LoadJson();
  EXPECT_FALSE(unwritable);
}

// Goes through the operating system's files, whose failure text has the same "open <path>:
// <reason>" form that MemoryFileSystem imitates.
TEST(Loaders, MissingFileIsAnOpenError) {
  auto loaded = NewReferenceLoader("file:///nonexistent-dir/x.json")->LoadJson();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "open /nonexistent-dir/x.json: no such file or directory");
}

// A fresh directory for one test, removed with all its content when the object goes out of scope,
// also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X characters in place, so the name must be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/orv-jsonschema-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    // A stream does not create directories, so a name such as "defs/common.json" needs its parent
    // made first.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned.
    std::ofstream(file) << content;
    return file;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(Loaders, ReferencesAcrossFiles) {
  TempDir dir;
  std::string main = dir.Write(
      "main.json", R"({"properties":{"age":{"$ref":"defs/common.json#/definitions/age"}}})");
  dir.Write("defs/common.json", R"({"definitions":{"age":{"type":"integer","minimum":0}}})");
  // The path starts with a slash, so the reference gets three slashes and an empty host. The
  // relative "defs/common.json" then resolves next to main.json.
  auto schema = Schema::New(*NewReferenceLoader("file://" + main));
  ASSERT_TRUE(schema) << schema.error().message;
  auto result = (*schema)->Validate(*NewStringLoader(R"({"age":-1})"));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->Errors().size(), 1u);
  EXPECT_EQ(result->Errors()[0].String(), "age: Must be greater than or equal to 0");
}

// The definition refers to itself, so building the schema must reuse a node already met instead of
// expanding it forever. Validation still ends, because it goes only as deep as the document.
TEST(Loaders, SelfReferringDefinitionEndsFromFileAndText) {
  const std::string text =
      R"({"definitions":{"node":{"type":"object","properties":{"next":{"$ref":"#/definitions/node"}}}},)"
      R"("$ref":"#/definitions/node"})";
  TempDir dir;
  std::string file = dir.Write("loop.json", text);
  // The elements of a braced list are const, so a unique_ptr could not be moved out of it; raw
  // pointers are listed instead, and each is taken into ownership first thing in the loop.
  for (auto* loader :
       {NewReferenceLoader("file://" + file).release(), NewStringLoader(text).release()}) {
    std::unique_ptr<JsonLoader> owned(loader);
    auto schema = Schema::New(*owned);
    ASSERT_TRUE(schema) << schema.error().message;
    auto result = (*schema)->Validate(*NewStringLoader(R"({"next":{"next":5}})"));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Errors().size(), 1u);
    // The outer "next" is an object and passes; the inner one is 5, so the error names the path of
    // both steps.
    EXPECT_EQ(result->Errors()[0].String(),
              "next.next: Invalid type. Expected: object, given: integer");
  }
}

TEST(Loaders, StandaloneSchemaResolvesOnlyThePointer) {
  // A text schema has no URL of its own: any reference resolves in the text itself.
  auto schema = Schema::New(*NewStringLoader(
      R"({"$ref":"http://elsewhere.test/x.json#/definitions/s","definitions":{"s":{"type":"string"}}})"));
  ASSERT_TRUE(schema) << schema.error().message;
  // The number 1 breaks only the local "s" definition, so one error shows that the pointer was
  // followed inside the text.
  EXPECT_EQ((*schema)->Validate(*NewStringLoader("1"))->Errors().size(), 1u);
}

TEST(Loaders, HttpReferences) {
  // Paths without a registered answer get this 404, which the last part of the test relies on.
  test_support::HttpStub server({.status = 404, .body = "404 page not found\n"});
  server.On("GET", "/defs.json",
            {.body = R"({"definitions":{"a":{"type":"string"},"b":{"minimum":3}}})"});
  std::string base = server.url();

  // The text has "properties" but no "definitions" at its top, so following the pointer fails on
  // the first token.
  auto schema = Schema::New(*NewStringLoader(R"({"properties":{"x":{"$ref":")" + base +
                                             R"(/defs.json#/definitions/a"},)"
                                             R"("y":{"$ref":")" +
                                             base + R"(/defs.json#/definitions/b"}}})"));
  // A text schema resolves every pointer in itself, whatever URL the reference names.
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().message, "Object has no key 'definitions'");

  // Loaded from a URL, the same kind of schema has a base: "defs.json" resolves beside /main.json
  // on the stub.
  server.On("GET", "/main.json",
            {.body = R"({"properties":{"x":{"$ref":"defs.json#/definitions/a"},)"
                     R"("y":{"$ref":"defs.json#/definitions/b"}}})"});
  auto remote = Schema::New(*NewReferenceLoader(base + "/main.json"));
  ASSERT_TRUE(remote) << remote.error().message;
  // Both properties point into defs.json, yet the document is requested just once for the whole
  // schema.
  EXPECT_EQ(server.Hits("/defs.json"), 1);
  auto result = (*remote)->Validate(*NewStringLoader(R"({"x":1,"y":1})"));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->Errors().size(), 2u);
  // Errors come in the order x, y here: 1 is not a string for "x", and 1 is below the minimum of 3
  // for "y".
  EXPECT_EQ(result->Errors()[1].String(), "y: Must be greater than or equal to 3");

  auto missing = Schema::New(*NewReferenceLoader(base + "/missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Could not read schema from HTTP, response status is 404 Not Found");
}

}  // namespace
}  // namespace orv::jsonschema
