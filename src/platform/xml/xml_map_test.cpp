/*
 * Pins down the mapping between XML and nested maps with tables of inputs and exact outputs, in
 * each direction and as a round trip. Failures are checked for their status and, in one case, for
 * the map left behind. The last test covers the charset functions, which find the encoding of raw
 * bytes and convert them to UTF-8.
 */
#include "platform/xml/xml_map.hpp"

#include <gtest/gtest.h>

#include "lib/record/json_text.hpp"
#include "platform/xml/charset.hpp"

namespace orv::platform::xml {
namespace {

TEST(XmlToMap, ElementsAttributesTextAndRepeats) {
  struct Case {
    const char* xml;
    const char* map;
  } cases[] = {
      {"<a>x</a>", R"({"a":"x"})"},
      {"<a/>", R"({"a":""})"},
      {R"(<a id="7">x</a>)", R"({"a":{"#text":"x","-id":"7"}})"},
      {"<a><b>1</b><b>2</b><c>true</c></a>", R"({"a":{"b":["1","2"],"c":"true"}})"},
      {"<a>\n  <b> y </b>\n</a>", R"({"a":{"b":"y"}})"},
      {R"(<s:e xmlns:s="urn:s"><s:b>q</s:b></s:e>)", R"({"s:e":{"-xmlns:s":"urn:s","s:b":"q"}})"},
      {"<a>t<b/>u</a>", R"({"a":{"#text":"tu","b":""}})"},
  };
  for (const auto& c : cases) {
    auto r = XmlToMap(c.xml);
    EXPECT_TRUE(r.status) << c.xml;
    // The dump lists members in key order, so "#text" comes before "-id" although the attribute is
    // read first.
    EXPECT_EQ(record::DumpJson(r.map), c.map) << c.xml;
  }
}

TEST(XmlToMap, FailuresGiveTheErrorAndWhatWasRead) {
  auto broken = XmlToMap("<a><b></a>");
  EXPECT_FALSE(broken.status);
  // The root was still open when reading failed, so nothing of it is kept.
  EXPECT_EQ(record::DumpJson(broken.map), "{}");
  EXPECT_FALSE(XmlToMap("<a>1</a><b/>").status);
  EXPECT_FALSE(XmlToMap("").status);
}

TEST(MapToXml, OneMemberIsTheRootOtherwiseDoc) {
  struct Case {
    const char* map;
    const char* xml;
  } cases[] = {
      {R"({"a":{"b":"1"}})", "<a><b>1</b></a>"},
      {R"({"a":"1","b":"2"})", "<doc><a>1</a><b>2</b></doc>"},
      {R"({"a":["x","y"]})", "<doc><a>x</a><a>y</a></doc>"},
      {R"({"a":[{"b":"1"},{"b":"2"}]})", "<a><b>1</b></a><a><b>2</b></a>"},
      {R"({"a":{"-id":"7","#text":"x<&>"}})", R"(<a id="7">x&lt;&amp;&gt;</a>)"},
      {R"({"a":{"-id":"\"q'"}})", R"(<a id="&quot;q&apos;"/>)"},
      {R"({"a":{"n":2,"f":1.5,"t":true,"z":null,"big":1e21}})",
       "<a><big>1e+21</big><f>1.5</f><n>2</n><t>true</t><z/></a>"},
  };
  for (const auto& c : cases) {
    auto xml = MapToXml(record::ParseJsonOrThrow(c.map));
    ASSERT_TRUE(xml) << c.map;
    // Members are written in key order too, which is why "big" comes first in the last case.
    EXPECT_EQ(*xml, c.xml) << c.map;
  }
  // A blank inside a name is refused, and so is a top-level value that is not a map.
  EXPECT_FALSE(MapToXml(record::ParseJsonOrThrow(R"({"a b":"1"})")));
  EXPECT_FALSE(MapToXml(Json::array()));
}

TEST(MapToXml, ReadsBackWhatItWrites) {
  const char* document =
      R"(<order id="7"><item>a</item><item>b</item><note lang="en">hi</note></order>)";
  auto map = XmlToMap(document);
  ASSERT_TRUE(map.status);
  auto xml = MapToXml(map.map);
  ASSERT_TRUE(xml);
  // Maps are compared rather than texts, since writing in key order need not reproduce the order
  // of the document.
  EXPECT_EQ(XmlToMap(*xml).map, map.map);
}

TEST(Charset, SniffsLikeABrowser) {
  // Byte 0x80 is the euro sign in windows-1252, which the label latin1 also selects. The UTF-16
  // case passes its length, 10, because the text contains zero bytes. In the last case the
  // encoding in the XML declaration is not followed: 0xB1 is read as windows-1252 and becomes
  // U+00B1.
  struct Case {
    std::string bytes, charset, utf8;
  } cases[] = {
      {"<a>caf\xC3\xA9</a>", "utf-8", "<a>caf\xC3\xA9</a>"},
      {"<a>caf\xE9 \x80</a>", "windows-1252", "<a>caf\xC3\xA9 \xE2\x82\xAC</a>"},
      {"\xEF\xBB\xBF<a/>", "utf-8", "<a/>"},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "utf-16le", "<a/>"},
      {"<meta charset=\"ISO-8859-2\"><a>\xB1</a>", "iso-8859-2",
       "<meta charset=\"ISO-8859-2\"><a>\xC4\x85</a>"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin1\">\x80",
       "windows-1252",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin1\">\xE2\x82\xAC"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xB1</a>", "windows-1252",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a>\xC2\xB1</a>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SniffCharset(c.bytes), c.charset) << c.utf8;
    EXPECT_EQ(WrappedCharsetReader(c.bytes), c.utf8) << c.charset;
  }
}

}  // namespace
}  // namespace orv::platform::xml
