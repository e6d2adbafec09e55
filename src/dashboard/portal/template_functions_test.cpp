/*
 * Checks the Base64 decoder on its own and then the three template functions through a real HTML
 * template set. The first test runs a table of sound and faulty inputs; the second compares a
 * whole rendered page, so a change in escaping anywhere in it shows up.
 */
#include "dashboard/portal/template_functions.hpp"

#include <gtest/gtest.h>

#include "platform/gotemplate/template_set.hpp"

namespace orv::dashboard::portal {
namespace {

namespace gt = platform::gotemplate;

TEST(DecodeBase64PrefixTest, KeepsWhatWasDecodedBeforeAFault) {
  struct Case {
    std::string text;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"aGVsbG8gd29ybGQ=", "hello world"},
           {"aGk=", "hi"},
           {"aA==", "h"},
           {"aGVs\r\nbG8=", "hello"},  // line breaks are skipped
           {"aGVs!G8=", "hel"},        // a stray character: the groups before it
           {"aGVsbG8", "hel"},         // an unpadded tail is dropped
           {"aA==aGk=", "h"},          // padding ends the input
           {"aGVsb=8=", "hel"},        // padding inside a group
           {"=GVs", ""},
       }) {
    // The input is printed on failure because the cases carry no names.
    EXPECT_EQ(DecodeBase64Prefix(c.text), c.want) << c.text;
  }
}

// The same Markdown text is inserted twice: through markDown its tags survive, while as a plain
// value the engine escapes them. That contrast shows that the trust comes from the function and
// not from the data.
TEST(PortalTemplateFunctionsTest, InsertTrustedTextWhereTheEngineWouldEscape) {
  gt::TemplateSet set(gt::Mode::kHtml, PortalTemplateFunctions());
  ASSERT_TRUE(set.Parse("page",
                        "<style>{{safeCSS .Css}}</style><div>{{markDown .Md}}</div>"
                        "<div>{{b64 .Enc}}</div><p>{{.Md}}</p>"));
  gt::Json data = {{"Css", "p > a { color: red; }"},
                   {"Md", "**bold** & <i>"},
                   {"Enc", "PGI+aGk8L2I+"}};  // "<b>hi</b>"
  auto out = set.Execute("page", data);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out,
            "<style>p > a { color: red; }</style>"
            "<div><p><strong>bold</strong> &amp; <i></p>\n</div>"
            "<div><b>hi</b></div>"
            "<p>**bold** &amp; &lt;i&gt;</p>");
}

}  // namespace
}  // namespace orv::dashboard::portal
