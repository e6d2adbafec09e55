/*
 * Tests how an OAuth request's form values are gathered and how a JSON body is merged into them.
 * Literal queries and bodies go through the two readers, and the resulting form is compared value
 * by value. No server or storage is involved.
 */
#include "gatewaylib/oauth/request_form.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::oauth {
namespace {

TEST(OAuthRequestForm, QueryAndFormBodyTogether) {
  auto request = ReadOAuthRequest("POST", "Basic x", "client_id=c1&scope=a+b",
                                  "application/x-www-form-urlencoded; charset=utf-8",
                                  "grant_type=password&username=al%20ice&scope=c");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.authorization, "Basic x");
  EXPECT_EQ(request.Value("client_id"), "c1");
  EXPECT_EQ(request.Value("username"), "al ice");
  // The query's value comes before the body's, and "+" decodes to a space, so "a+b" becomes "a b".
  EXPECT_EQ(request.form["scope"], (std::vector<std::string>{"a b", "c"}));
  EXPECT_FALSE(request.form_error);

  auto other = ReadOAuthRequest("POST", "", "", "text/plain", "grant_type=password");
  EXPECT_FALSE(other.Has("grant_type"));
  // "%zz" has no hex digits after the percent sign, so the pair cannot decode.
  auto bad = ReadOAuthRequest("POST", "", "", "application/x-www-form-urlencoded", "code=%zz");
  EXPECT_TRUE(bad.form_error);
}

TEST(OAuthRequestForm, JsonBodiesOfTextsReplaceFormValues) {
  platform::http::Values form{{"grant_type", {"password"}}, {"scope", {"a"}}};
  ASSERT_TRUE(JsonToFormValues("application/json",
                               R"({"grant_type":"client_credentials","code":"x"})", form));
  EXPECT_EQ(form["grant_type"], std::vector<std::string>{"client_credentials"});
  EXPECT_EQ(form["code"], std::vector<std::string>{"x"});
  EXPECT_EQ(form["scope"], std::vector<std::string>{"a"});

  auto before = form;
  // "scope" alone would be acceptable, but the number in "code" fails the whole body, so "b" must
  // not reach the form.
  EXPECT_FALSE(JsonToFormValues("application/json", R"({"code":1,"scope":"b"})", form));
  EXPECT_FALSE(JsonToFormValues("application/json", "[]", form));
  EXPECT_EQ(form, before);
  // Success here means no error, not that the body was read.
  EXPECT_TRUE(JsonToFormValues("application/json; charset=utf-8", R"({"code":"y"})", form));
  EXPECT_EQ(form, before);  // only the exact type is read
}

}  // namespace
}  // namespace orv::gatewaylib::oauth
