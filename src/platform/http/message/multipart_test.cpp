/*
 * Checks how multipart form bodies are parsed, both into a whole form and into one expected file.
 * The part builders each return one delimited part using the fixed boundary B; their results are
 * concatenated in order, and Form adds the closing delimiter and the matching Content-Type header.
 */
#include "platform/http/message/multipart.hpp"

#include <gtest/gtest.h>

namespace orv::platform::http {
namespace {

std::string TextPart(std::string_view name, std::string_view value) {
  // The last CRLF belongs to the delimiter that follows, so it is not part of the parsed value.
  return "--B\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value) + "\r\n";
}

std::string FilePart(std::string_view name, std::string_view filename, std::string_view content) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: application/x-pem-file\r\n\r\n" +
         std::string(content) + "\r\n";
}

Request Form(std::string parts) {
  Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", "multipart/form-data; boundary=B");
  req.body = std::move(parts) + "--B--\r\n";
  return req;
}

TEST(MultipartForm, KeepsFilesWithTheirHeadersBesideTheTextFields) {
  // The explicit length keeps the leading NUL from ending the string. The bytes CR LF "--" inside
  // look like the start of a delimiter, but no B follows, so they must stay content.
  const std::string binary("\x00\r\n--\xff", 6);
  auto form = ParseMultipartForm(Form(TextPart("note", "hi") + FilePart("cert", "a.pem", "A") +
                                      FilePart("cert", "b.pem", binary)));
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->values["note"], std::vector<std::string>{"hi"});
  // Counts field names, not files: both uploads share the name "cert".
  ASSERT_EQ(form->files.size(), 1u);
  const auto& files = form->files["cert"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename, "a.pem");
  EXPECT_EQ(files[0].content, "A");
  EXPECT_EQ(files[0].headers.Get("Content-Type"), "application/x-pem-file");
  EXPECT_EQ(files[1].filename, "b.pem");
  EXPECT_EQ(files[1].content, binary);
}

TEST(MultipartForm, PartsBeyondTheMemoryLimitAreRefused) {
  // File content and text values share one limit: 600 + 5 = 605 bytes just fit, and 604 is one too
  // few. Names and part headers are not counted.
  Request req = Form(FilePart("f", "a", std::string(600, 'x')) + TextPart("t", "12345"));
  EXPECT_TRUE(ParseMultipartForm(req, 605));
  auto refused = ParseMultipartForm(req, 604);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kMultipartTooLarge);
  EXPECT_EQ(kMultipartMemoryLimit, 33554432u);
}

TEST(OneMultipartFile, TakesExactlyOneFileAndNothingElse) {
  struct Case {
    const char* name;
    Request request;
    std::string_view error;  // empty: the file "PEM" is the result
  };
  Request raw;
  raw.method = "POST";
  raw.headers.Set("Content-Type", "application/x-pem-file");
  raw.body = "-----BEGIN CERTIFICATE-----";
  Request truncated = Form(FilePart("f", "a.pem", "PEM"));
  // Cuts the 9 bytes of "\r\n--B--\r\n", so the body ends right after "PEM" with no closing
  // delimiter.
  truncated.body.resize(truncated.body.size() - 9);
  // "text only" also lacks a file, yet expects the text error: that one takes precedence over the
  // missing file.
  const Case cases[] = {
      {"one file", Form(FilePart("anything", "", "PEM")), ""},
      {"raw body", raw, kNotMultipart},
      {"truncated", truncated, kMalformedMultipart},
      {"extra text field", Form(FilePart("f", "a.pem", "PEM") + TextPart("x", "1")),
       kMultipartTextValues},
      {"text only", Form(TextPart("x", "1")), kMultipartTextValues},
      {"no parts", Form(""), kNoMultipartFile},
      {"two file fields", Form(FilePart("f", "a.pem", "PEM") + FilePart("g", "b.pem", "PEM")),
       kTooManyMultipartFiles},
      {"two files in one field",
       Form(FilePart("f", "a.pem", "PEM") + FilePart("f", "a.pem", "PEM")),
       kDuplicateMultipartFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = OneMultipartFile(c.request);
    if (c.error.empty()) {
      ASSERT_TRUE(file) << file.error().message;
      EXPECT_EQ(*file, "PEM");
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace orv::platform::http
