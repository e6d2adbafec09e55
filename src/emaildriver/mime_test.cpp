/*
 * Checks the header and body encoders against exact strings, and the message builder for refusing
 * an address with a line break. The tests share no state and send nothing.
 */
#include "emaildriver/mime.hpp"

#include <gtest/gtest.h>

namespace orv::emaildriver {
namespace {

TEST(Mime, MailboxesQuoteOrEncodeTheDisplayName) {
  EXPECT_EQ(FormatMailbox("", "a@x.org"), "<a@x.org>");
  EXPECT_EQ(FormatMailbox("Ann \"The\" Admin", "a@x.org"), "\"Ann \\\"The\\\" Admin\" <a@x.org>");
  EXPECT_EQ(FormatMailbox("Zoë", "z@x.org"), "=?utf-8?q?Zo=C3=AB?= <z@x.org>");
}

TEST(Mime, HeaderTextWithLineBreaksCannotAddHeaders) {
  EXPECT_EQ(EncodeHeaderText("Password reset"), "Password reset");
  std::string evil = EncodeHeaderText("hi\r\nBcc: victim@x.org");
  EXPECT_EQ(evil.find("\r\nBcc"), std::string::npos);
  EXPECT_EQ(evil, "=?utf-8?q?hi=0D=0ABcc=3A_victim=40x=2Eorg?=");
  // The sender is valid and the other fields are empty, so the recipient check is what must fail.
  auto refused = BuildMimeMessage({.from_email = "a@x.org", .to_email = "b@x.org\r\nBcc: c@x.org"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("invalid recipient address"), std::string::npos);
}

TEST(Mime, QuotedPrintableKeepsLinesShortAndEncodesWhatItMust) {
  // One input covers four rules: "=" becomes =3D, the two bytes of é become =C3=A9, the dot that
  // starts a line becomes =2E and the blank before the line break becomes =20. The blank before é
  // stays.
  EXPECT_EQ(QuotedPrintable("a=b é\n.end \nx"), "a=3Db =C3=A9\r\n=2Eend=20\r\nx");
  std::string long_line(200, 'x');
  std::string qp = QuotedPrintable(long_line);
  std::size_t start = 0;
  // The 200 characters split into 75, 75 and 50, giving line lengths of 76, 76 and 50 with the
  // soft breaks. The last line has no CRLF, so its length is checked before the loop ends.
  while (true) {
    auto end = qp.find("\r\n", start);
    std::size_t len = (end == std::string::npos ? qp.size() : end) - start;
    EXPECT_LE(len, 76u);
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

}  // namespace
}  // namespace orv::emaildriver
