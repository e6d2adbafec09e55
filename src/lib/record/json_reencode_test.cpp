/*
 * Checks ReencodeJson against a reference that reaches the answer by another route: ThroughTree
 * parses the text, replaces members in the tree and writes it out, while Reencoded makes the one
 * call with the same names and replacement. Both turn a refusal into the same word, so acceptance
 * is compared along with the output. Fixed cases cover the edges, and Generator supplies random
 * documents from a seeded engine.
 */
#include "lib/record/json_reencode.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lib/record/json.hpp"

namespace orv::record::test {
namespace {

bool IsSecret(std::string_view name) { return name == "secret" || name == "password"; }

// What the text becomes through a parsed document: parse, replace, write.
void ReplaceInTree(Json& value) {
  // A chosen member is overwritten without looking inside it, and one that holds null stays null.
  // In {"secret":{"password":1},"password":null} the whole inner object gives way to the
  // replacement, and the outer password is left alone.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!IsSecret(it.key())) {
        ReplaceInTree(it.value());
      } else if (!it.value().is_null()) {
        it.value() = "<x>";
      }
    }
  } else if (value.is_array()) {
    for (auto& e : value) ReplaceInTree(e);
  }
}

std::string ThroughTree(std::string_view text) {
  auto parsed = ParseJson(text);
  // Without quotes this word is not JSON, so it cannot be mistaken for a written document.
  if (!parsed) return "refused";
  // The parser has already merged equal names here, whereas the reencoder replaces first and drops
  // the earlier ones when the object closes. The results agree: of {"secret":1,"secret":null} only
  // the last, null, is left.
  ReplaceInTree(*parsed);
  return ToJson(*parsed);
}

std::string Reencoded(std::string_view text) {
  auto out = ReencodeJson(text, IsSecret, "<x>");
  return out ? *out : "refused";
}

TEST(ReencodeJson, WritesWhatTheParsedDocumentWrites) {
  const std::string cases[] = {
      R"({"b":1,"a":[1,2,{"d":null,"c":"x"}],"B":true})",
      R"({"k":1,"k":{"z":2},"a":0,"k":[3]})",  // equal names: the last counts
      R"({"":{},"x":[],"y":[[]],"z":{"":{"":[]}}})",
      R"([1.0, -0, 1e2, 1.5E-7, 123456789012345678901234, -9223372036854775808,
          18446744073709551615, 0.1, 3.14159265358979, 1e21, 1e-6])",
      R"(["<tag>&", "\u2028\u2029", "\ud83d\ude00", "é", "\"\\\/\b\f\n\r\t", "\u0001"])",
      R"({"password":"p","secret":{"deep":[1,{"password":2}]},"keep":{"password":null}})",
      R"([{"secret":[]},{"secret":false},{"secret":0},{"secret":"<x>"},"<x>"])",
      R"({"secret":1,"secret":null})",
      R"({"\u00e9":1,"e":2,"z":3,"Z":4,"~":5,"\u0080":6})",  // byte order, not letter order
      " \t\r\n {\"a\" : [ 1 , 2 ] } \n", "true", "null", "0", "\"s\"", "[]", "{}",
      // Refused like the parser refuses it.
      "", " ", "{", "[1,]", "{\"a\":1,}", "{\"a\":1} x", "[1] [2]", "'a'", "[NaN]", "01",
      "\"\xff\"", "{\"a\":\"\x01\"}", "// c\n1", std::string(201, '[') + std::string(201, ']'),
      std::string(200, '[') + std::string(200, ']')};
  for (const auto& text : cases) EXPECT_EQ(Reencoded(text), ThroughTree(text)) << text;
}

// Random documents of every kind of value, names drawn from a small set so that equal and
// replaced names meet often, written with random blanks.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string Value(int depth) {
    // From depth 6 on only picks 0 to 6 can come up, all of them scalars, which ends the
    // recursion: containers open at depths 0 to 5, so at most six nest.
    switch (Pick(depth < 6 ? 9 : 7)) {
      case 0:
        return "null";
      case 1:
        return Pick(2) ? "true" : "false";
      case 2:
        // The engine gives 32 bits, so the number is never negative. The random shift varies its
        // length, and a shift of 32 or more leaves 0.
        return std::to_string(static_cast<std::int64_t>(rng_()) >> Pick(64));
      case 3: {
        static const char* kNumbers[] = {"0.5",
                                         "-1e300",
                                         "2.5e-8",
                                         "1E+3",
                                         "-0.0",
                                         "7e22",
                                         "18446744073709551616",
                                         "1.00000000000000011"};
        return kNumbers[Pick(8)];
      }
      case 4:
      case 5:
      case 6:
        return String();
      case 7: {
        std::string out = "[";
        for (int i = 0, n = Pick(4); i < n; ++i) out += (i ? "," : "") + Blank() + Value(depth + 1);
        return out + Blank() + "]";
      }
      default: {
        std::string out = "{";
        for (int i = 0, n = Pick(5); i < n; ++i) {
          out += (i ? "," : "") + Blank() + Name() + Blank() + ":" + Value(depth + 1);
        }
        return out + "}";
      }
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::string Blank() { return std::string(static_cast<std::size_t>(Pick(3)), " \n\t"[Pick(3)]); }
  std::string Name() {
    // The escaped name decodes to a, so it repeats the first one although the text differs: equal
    // names have to be found after decoding.
    static const char* kNames[] = {R"("a")", R"("b")",      R"("secret")", R"("password")",
                                   R"("A")", R"("\u0061")", R"("")",       R"("é")"};
    return kNames[Pick(8)];
  }
  std::string String() {
    static const char* kStrings[] = {R"("")",       R"("x")",        R"("<x>")",
                                     R"("a&b")",    R"("\n\u00e9")", R"("\ud800\udc00")",
                                     R"("\u2028")", R"("q\"q")"};
    return kStrings[Pick(8)];
  }
  std::mt19937 rng_;
};

TEST(ReencodeJson, RandomDocumentsMatchTheParsedDocument) {
  // The fixed seed gives the same documents on every run of a build, so a failing text comes up
  // again.
  Generator generate(20261215);
  for (int i = 0; i < 3000; ++i) {
    std::string text = generate.Value(0);
    ASSERT_EQ(Reencoded(text), ThroughTree(text)) << text;
  }
}

}  // namespace
}  // namespace orv::record::test
