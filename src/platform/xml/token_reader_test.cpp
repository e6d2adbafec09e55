/*
 * Checks the reader mostly by flattening a whole token stream into one string, so that names,
 * namespaces, attribute order and supplied end tags are compared at once. Documents that declare
 * entities, nest too deeply or are malformed must end in an error, which is appended to whatever
 * was read before it. The size limit and the attribute lookup are tested on the reader itself.
 */
#include "platform/xml/token_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::platform::xml {
namespace {

// Tokens as short text: <ns|local a=v> for starts, </ns|local> for ends, "text".
std::string Describe(std::string_view document, bool skip_second = false) {
  TokenReader reader(document);
  std::string out;
  int starts = 0;
  while (true) {
    auto token = reader.Next();
    if (!token) return out + "ERROR " + token.error().message;
    if (!*token) return out;
    const Token& t = **token;
    // Comments and other tokens match no branch and leave no trace, as with the note in the second
    // case below.
    if (t.kind == TokenKind::kStart) {
      out += "<" + t.name.space + "|" + t.name.local;
      for (const auto& a : t.attrs) {
        out += ' ';
        out += a.name.Qualified();
        if (a.namespace_declaration) out += '!';
        out += '=';
        out += a.value;
      }
      out += ">";
      // The skipped element's start tag is already in the output, but its end tag will be missing,
      // since Skip() consumes it.
      if (skip_second && ++starts == 2) {
        if (auto st = reader.Skip(); !st) return out + "ERROR " + st.error().message;
      }
    } else if (t.kind == TokenKind::kEnd) {
      out += "</" + t.name.space + "|" + t.name.local + ">";
    } else if (t.kind == TokenKind::kText) {
      out += "\"" + t.text + "\"";
    }
  }
}

TEST(TokenReader, ResolvesNamespacesAndClosesEmptyElements) {
  // The plain text, the resolved &amp; and the CDATA section arrive as one token, hence the single
  // pair of quotes.
  EXPECT_EQ(
      Describe(
          R"(<?xml version="1.0"?><w:a xmlns:w="urn:w" x="1"><b/>t&amp;<![CDATA[<c>]]></w:a>)"),
      "<urn:w|a xmlns:w!=urn:w x=1><|b></|b>\"t&<c>\"</urn:w|a>");
  EXPECT_EQ(Describe(R"(<a xmlns="urn:d"><b c="2"/><!-- note --></a>)"),
            "<urn:d|a xmlns!=urn:d><urn:d|b c=2></urn:d|b></urn:d|a>");
  // The text is UTF-8 whatever the declaration says.
  EXPECT_EQ(Describe("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>"),
            "<|a>\"\xC3\xA9\"</|a>");
}

TEST(TokenReader, SkipReadsToTheEndOfTheLastStartedElement) {
  EXPECT_EQ(Describe("<a><b><c><d/></c>text</b><e/></a>", true), "<|a><|b><|e></|e></|a>");
  // Skipping an empty element consumes just its supplied end tag, so e is still seen.
  EXPECT_EQ(Describe("<a><b/><e/></a>", true), "<|a><|b><|e></|e></|a>");
}

TEST(TokenReader, RefusesUnsafeOrMalformedDocuments) {
  // Each entity holds ten of the one before it, so a single &g; would expand to 10^7 characters.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "]><l x=\"&g;\">&g;</l>";
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
  std::string deep;
  // Wraps from the inside out to 201 levels, one more than the default max_depth.
  for (int i = 0; i < 201; ++i) deep = "<a>" + deep + "</a>";
  struct Case {
    std::string name, document, error;
  } cases[] = {
      {"entity expansion", laughs, "ERROR "},
      {"external entity", external, "ERROR "},
      {"undeclared entity", "<r>&x;</r>", "ERROR XML syntax error"},
      {"too deep", deep, "ERROR XML nested deeper than 200 levels"},
      {"unclosed", "<a><b></a>", "ERROR XML syntax error"},
      {"not xml", "{\"a\": 1}", "ERROR XML syntax error"},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    std::string got = Describe(c.document);
    // Searched for rather than compared, because start tags read before the failure precede the
    // message.
    EXPECT_NE(got.find(c.error), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(got.find("root:"), std::string::npos) << c.name;  // nothing of /etc/passwd
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
  }
}

TEST(TokenReader, RefusesDocumentsOverTheSizeLimit) {
  // The document has 17 bytes, so the constructor already refuses it and Next() only reports that.
  TokenReader reader("<a>0123456789</a>", Limits{.max_bytes = 10});
  auto token = reader.Next();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "XML document larger than 10 bytes");
  EXPECT_FALSE(reader.Next());  // the error stays
}

TEST(TokenReader, AttrValueMatchesLocalNamesButNotNamespaceDeclarations) {
  // xmlns:name has the local name "name" as well and comes first, so a lookup that ignored the
  // declaration flag would find "urn:x".
  TokenReader reader(R"(<a xmlns:name="urn:x" w:name="n" xmlns:w="urn:w"/>)");
  auto token = reader.Next();
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->AttrValue("name"), "n");
  EXPECT_EQ((*token)->AttrValue("missing"), std::nullopt);
}

}  // namespace
}  // namespace orv::platform::xml
