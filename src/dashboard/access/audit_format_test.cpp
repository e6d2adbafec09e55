/*
 * Pins down the exact text the audit log is made of: diffs from GetJSONDiff, masking of names,
 * JSON, paths and dumps, and the text and JSON forms of a record. Expected outputs are largely
 * written out in full, so a change in member order, escaping or line ends shows up as a failure.
 * The time zone test changes the TZ variable of the whole process and unsets it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "dashboard/access/audit_diff.hpp"
#include "dashboard/access/audit_mask.hpp"
#include "dashboard/access/audit_record.hpp"

namespace orv::dashboard::access {
namespace {

// `want` is compared as text, so it also fixes the member order and the compact form. In the first
// case b comes before a in the input and after it in the answer.
TEST(AuditDiff, MergePatchCases) {
  struct Case {
    const char* name;
    const char* old_json;
    const char* new_json;
    const char* want;
  };
  const Case cases[] = {
      {"creation is the whole object", "null", R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
      {"no change", R"({"a":1,"o":{"x":[1,2]}})", R"({"a":1.0,"o":{"x":[1,2]}})", "{}"},
      {"removed member is null", R"({"a":1,"b":2})", R"({"a":1})", R"({"b":null})"},
      {"nested change only", R"({"o":{"x":1,"y":2}})", R"({"o":{"x":1,"y":3}})",
       R"({"o":{"y":3}})"},
      {"type change", R"({"a":"1"})", R"({"a":1})", R"({"a":1})"},
      {"array replaced whole", R"({"l":[1,2]})", R"({"l":[1,3]})", R"({"l":[1,3]})"},
      {"both null left out", R"({"n":null})", R"({"n":null})", "{}"},
      {"deletion", R"({"a":true})", "null", R"({"a":null})"},
      {"arrays of objects", R"([{"a":1},{"b":1}])", R"([{"a":2},{"b":1}])", R"([{"a":2},{}])"},
      {"escaped like every answer", "null", R"({"h":"<b>&"})", R"({"h":"\u003cb\u003e\u0026"})"},
  };
  for (const auto& c : cases) {
    auto got = GetJSONDiff(c.old_json, c.new_json);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(AuditDiff, RefusedDocuments) {
  struct Case {
    const char* old_json;
    const char* new_json;
    const char* error;
  };
  // An array on just one side is a mismatch; unequal lengths, elements that are not objects, a
  // bare string and text that does not parse are all invalid.
  const Case cases[] = {
      {"[{}]", "{}", "Mismatched JSON Documents"},  {"{}", "[]", "Mismatched JSON Documents"},
      {"[{}]", "[{},{}]", "Invalid JSON Document"}, {"[1]", "[2]", "Invalid JSON Document"},
      {"\"text\"", "{}", "Invalid JSON Document"},  {"{", "{}", "Invalid JSON Document"},
  };
  for (const auto& c : cases) {
    auto got = GetJSONDiff(c.old_json, c.new_json);
    ASSERT_FALSE(got) << c.old_json << " " << c.new_json;
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST(AuditMask, CredentialNames) {
  // Spelling variants count as the same name, whatever the case and the separators, as in
  // access_key, accessKey and accesskey.
  for (const char* name : {"password",      "new_password",  "password_confirm",
                           "Password",      "secret",        "client_secret",
                           "access_key",    "accessKey",     "accesskey",
                           "key_id",        "keyId",         "api_key",
                           "token",         "reset_token",   "ResetToken",
                           "nonce",         "Nonce",         "PWHistory",
                           "Authorization", "authorisation", "admin-auth",
                           "Admin-Auth",    "Cookie",        "Set-Cookie",
                           "X-CSRF-Token",  "csrf_token",    "client_id",
                           "keys"}) {
    EXPECT_TRUE(IsCredentialName(name)) << name;
  }
  // Holding a credential word is not enough: password_max_days and tokens_count go on after it,
  // and monkey_business only has the letters key inside a longer word.
  for (const char* name :
       {"password_max_days", "password_updated", "email_address", "org_id", "key_expires_in",
        "user_permissions", "SSOSesion", "Content-Type", "id", "monkey_business", "tokens_count"}) {
    EXPECT_FALSE(IsCredentialName(name)) << name;
  }
}

TEST(AuditMask, JsonMembersAtAnyDepth) {
  // The object under secret is replaced as a whole, so its inner x disappears, while a null token
  // stays null because there is nothing in it to hide.
  EXPECT_EQ(MaskJson(R"({"email_address":"a@b.c","access_key":"k1","password_max_days":90,)"
                     R"("nested":[{"secret":{"x":1}},{"token":null}]})"),
            R"({"access_key":"<hidden>","email_address":"a@b.c","nested":[{"secret":"<hidden>"},)"
            R"({"token":null}],"password_max_days":90})");
  EXPECT_EQ(MaskJson(R"({"Nonce":"abc","SSOSesion":{"EmailAddress":"x"}})"),
            R"({"Nonce":"<hidden>","SSOSesion":{"EmailAddress":"x"}})");
  // Text that does not parse offers no names to judge by, so the whole of it is hidden.
  EXPECT_EQ(MaskJson("password=abc"), "<hidden>");
}

TEST(AuditMask, PathParametersThatCarryKeys) {
  // The path carries one more layer of percent-encoding than the parameter: % is written %25, so
  // k%2Fey stands there as k%252Fey and has to be found all the same.
  EXPECT_EQ(MaskPath("/api/apis/api1/keys/k%252Fey", {{"apiId", "api1"}, {"keyId", "k%2Fey"}}),
            "/api/apis/api1/keys/<hidden>");
  EXPECT_EQ(MaskPath("/api/keys/secretkey", {{"keyId", "secretkey"}}), "/api/keys/<hidden>");
  EXPECT_EQ(MaskPath("/api/apis/a1", {{"apiId", "a1"}}), "/api/apis/a1");
}

TEST(AuditMask, RequestDump) {
  platform::http::Request r;
  r.method = "POST";
  r.target = "/api/keys/k123?authorization=tok1&p=1";
  r.path = "/api/keys/k123";
  r.raw_query = "authorization=tok1&p=1";
  r.params = {{"keyId", "k123"}};
  r.headers.Add("Host", "dash.local");
  r.headers.Add("Authorization", "Bearer tok2");
  r.headers.Add("Cookie", "authorisation=tok3; csrf_token=c1");
  r.headers.Add("admin-auth", "adm");
  r.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  r.body = "new_password=pw1&x=1&password_confirm=pw1";
  // One credential sits in the path, one in the query, three in headers and two in the body; p=1
  // and x=1 beside them must survive.
  EXPECT_EQ(MaskedRequestDump(r),
            "POST /api/keys/<hidden>?authorization=<hidden>&p=1 HTTP/1.1\r\n"
            "Host: dash.local\r\nAuthorization: <hidden>\r\nCookie: <hidden>\r\n"
            "admin-auth: <hidden>\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
            "new_password=<hidden>&x=1&password_confirm=<hidden>");

  r.headers.Set("Content-Type", "application/json");
  r.body = R"({"password":"pw1","first_name":"Ann"})";
  std::string dump = MaskedRequestDump(r);
  EXPECT_NE(dump.find(R"({"first_name":"Ann","password":"<hidden>"})"), std::string::npos);
  // The body breaks off and does not parse. Under a JSON type it must not be shown, as its
  // credentials cannot be told apart from the rest.
  r.body = R"({"password":"pw1", broken)";
  EXPECT_EQ(MaskedRequestDump(r).find("pw1"), std::string::npos);
  // Without a JSON type, a body that parses as JSON is masked and other text shown as it is.
  r.headers.Set("Content-Type", "text/plain");
  // The space before the brace must not keep the text from being taken for JSON.
  r.body = R"( {"password":"pw1","first_name":"Ann"})";
  EXPECT_NE(MaskedRequestDump(r).find(R"({"first_name":"Ann","password":"<hidden>"})"),
            std::string::npos);
  r.body = R"({"password":"pw1", broken)";
  EXPECT_NE(MaskedRequestDump(r).find(r.body), std::string::npos);
  r.headers.Set("Content-Type", "multipart/form-data; boundary=b");
  // Only the absence of the value is checked, not the text that takes the place of a multipart
  // body.
  r.body = "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\npw1\r\n--b--\r\n";
  EXPECT_EQ(MaskedRequestDump(r).find("pw1"), std::string::npos);
}

// The request dump of an entry, body by body: members in byte order, the last of equal names
// kept, numbers and text in the system's form, credentials hidden at any depth.
TEST(AuditMask, RequestDumpBodies) {
  // `body` is a std::string because one case is built at run time from 201 opening and 201 closing
  // brackets, a nesting deep enough to be refused and hidden.
  struct Case {
    const char* type;
    std::string body;
    const char* shown;
  };
  // Of equal names the last one decides: secret ends as null and stays null, or ends as an array
  // and is hidden. Numbers are written anew, so 2.50 becomes 2.5, 1e2 becomes 100 and -0 becomes
  // 0. The mask keeps its angle brackets, while those of other text are escaped.
  const Case cases[] = {
      {"application/json",
       R"({"password":"pw1","first_name":"Ann","nested":{"api_key":"k","n":[1,2.50,{"token":null}]}})",
       R"({"first_name":"Ann","nested":{"api_key":"<hidden>","n":[1,2.5,{"token":null}]},)"
       R"("password":"<hidden>"})"},
      {"application/json", R"({"a":1,"a":2,"secret":{"x":[1]},"secret":null})",
       R"({"a":2,"secret":null})"},
      {"application/json", R"({"a":1,"secret":null,"secret":[{"b":2}]})",
       R"({"a":1,"secret":"<hidden>"})"},
      {"application/json", R"({"note":"<b>&amp;</b>","x":"\u00e9\u2028"})",
       R"({"note":"\u003cb\u003e\u0026amp;\u003c/b\u003e","x":"é\u2028"})"},
      {"application/json", R"({"name":"<hidden>","q":"a\"<hidden>"})",
       R"({"name":"<hidden>","q":"a\"<hidden>"})"},
      {"application/json", " [ {\"Nonce\" : \"n1\"} ,\n 1e2 ] ", R"([{"Nonce":"<hidden>"},100])"},
      {"application/json", R"({"n":-0,"f":1.0,"big":18446744073709551615,"e":1e-7,"t":true})",
       R"({"big":18446744073709551615,"e":1e-07,"f":1,"n":0,"t":true})"},
      {"application/json", R"({"password":"pw1", broken)", "<hidden>"},
      {"application/json", R"({"a":1} {"b":2})", "<hidden>"},
      {"application/json", std::string(201, '[') + std::string(201, ']'), "<hidden>"},
      {"application/vnd.api+json; charset=utf-8", R"({"client_secret":"s"})",
       R"({"client_secret":"<hidden>"})"},
      {"text/plain", R"( {"password":"pw1","b":[]})", R"({"b":[],"password":"<hidden>"})"},
      {"text/plain", "[1,", "[1,"},
      {"text/plain", "hello", "hello"},
      {"application/json", "", ""},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.method = "POST";
    r.target = r.path = "/api/users";
    r.headers.Add("Content-Type", c.type);
    r.body = c.body;
    EXPECT_EQ(MaskedRequestDump(r), "POST /api/users HTTP/1.1\r\nContent-Type: " +
                                        std::string(c.type) + "\r\n\r\n" + c.shown)
        << c.body;
  }
}

TEST(AuditMask, ResponseDump) {
  platform::http::Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("Set-Cookie", "authorisation=tok; HttpOnly");
  // A response dump is made from the status and the headers alone, so it ends after the blank line
  // that closes the headers.
  EXPECT_EQ(MaskedResponseDump(404, h),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
            "Set-Cookie: <hidden>\r\n\r\n");
  // A sign-in's redirect hands over a nonce or a key in its query or its fragment.
  platform::http::Headers redirect;
  // Both the query after ? and the fragment after # are searched by name: nonce and token are
  // hidden, x and state kept.
  redirect.Add("Location", "http://app.test/done?x=1&nonce=n1#token=k1&state=s");
  EXPECT_EQ(MaskedResponseDump(301, redirect),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Location: http://app.test/done?x=1&nonce=<hidden>#token=<hidden>&state=s\r\n\r\n");
}

TEST(AuditRecord, TextAndJsonForms) {
  auditRecord rec;
  rec.ReqID = "id-1";
  rec.OrgID = "org";
  rec.Date = "Mon, 02 Jan 2006 15:04:05 UTC";
  rec.Timestamp = 1136214245;
  rec.IP = "10.0.0.1";
  rec.User = "a@b.c";
  rec.Action = "Create User";
  rec.Method = "POST";
  rec.URL = "/api/users";
  rec.Status = 201;
  rec.Diff.text = R"({"password":"<hidden>"})";
  EXPECT_EQ(rec.AsText(),
            "========\nREQUEST_ID: id-1\nOrgID: org\nDate: Mon, 02 Jan 2006 15:04:05 UTC\n"
            "Timestamp: 1136214245\nIP: 10.0.0.1\nUser: a@b.c\nAction: Create User\nMethod: POST\n"
            "URL: /api/users\nStatus: 201\nDiff: {\"password\":\"<hidden>\"}\n\n\n");
  // Here the diff is embedded as a JSON value, not as a quoted string, and the angle brackets of
  // the mask are escaped. The line ends with a single newline.
  EXPECT_EQ(rec.AsJSON(),
            R"({"req_id":"id-1","org_id":"org","date":"Mon, 02 Jan 2006 15:04:05 UTC",)"
            R"("timestamp":1136214245,"ip":"10.0.0.1","user":"a@b.c","action":"Create User",)"
            R"("method":"POST","url":"/api/users","status":201,)"
            R"("diff":{"password":"\u003chidden\u003e"}})"
            "\n");
  rec.Diff.text.clear();
  rec.RequestDump = "GET / HTTP/1.1\r\n\r\n";
  // An empty diff becomes null so that the line stays valid JSON. The closing brace right after
  // request_dump shows that an empty response dump is left out.
  EXPECT_NE(rec.AsJSON().find(R"("diff":null,"request_dump":"GET / HTTP/1.1\r\n\r\n"})"),
            std::string::npos);
}

TEST(AuditRecord, Rfc1123InLocalZone) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(Rfc1123Local(1136214245), "Mon, 02 Jan 2006 15:04:05 UTC");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  // EST5 means five hours behind UTC with no summer time, so 15:04:05 becomes 10:04:05 on the same
  // day.
  EXPECT_EQ(Rfc1123Local(1136214245), "Mon, 02 Jan 2006 10:04:05 EST");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace orv::dashboard::access
