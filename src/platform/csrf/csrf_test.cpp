/*
 * Drives CSRFHandler with hand-built requests and looks at which handler ran, the token it saw,
 * the failure reason and the cookie set. Most tests begin with LoadPage, a GET without a cookie,
 * which yields a matching cookie and masked token, and then send these back, altered or not,
 * through Check. The check keeps the last decoded cookie per thread, and the tests run their
 * checks on one thread, so a request can meet what an earlier one left behind. The glob matcher
 * behind the path exemptions is tested at the end.
 */
#include "platform/csrf/csrf.hpp"

#include <gtest/gtest.h>

#include "lib/base64/base64.hpp"
#include "lib/percent/percent.hpp"
#include "platform/csrf/glob.hpp"

namespace orv::platform::csrf {
namespace {

// What one check did. Token and Reason answer only while the check runs, so the handlers copy them
// here before ServeHTTP returns.
struct Outcome {
  bool passed = false;
  std::string token_seen;  // Token() inside the handler that ran
  std::optional<Error> reason;
  Response response;
};

// Runs the request through a guard of its own. The handlers write into `out` by reference, which
// works because the guard is used only within this call. `setup` comes after the failure handler
// is set, so it may replace that too.
Outcome Check(Request& r, const std::function<void(CSRFHandler&)>& setup = {}) {
  Outcome out;
  CSRFHandler h([&](Request& req, Response&) {
    out.passed = true;
    out.token_seen = Token(req);
  });
  h.SetFailureHandler([&](Request& req, Response& w) {
    out.token_seen = Token(req);
    out.reason = Reason(req);
    w.WriteHeader(400);
  });
  if (setup) setup(h);
  h.ServeHTTP(r, out.response);
  return out;
}

Request Make(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = std::move(path);
  return r;
}

// The cookie value set by the answer, empty when none.
std::string SetCookieToken(const Response& w) {
  for (auto v : w.Header().Values("Set-Cookie")) {
    if (v.starts_with("csrf_token=")) {
      // 11 is the length of "csrf_token="; the value ends at the first ";", where the cookie's
      // attributes begin, or at the end of the field.
      auto value = v.substr(11);
      return std::string(value.substr(0, value.find(';')));
    }
  }
  return {};
}

// A cookie value and a masked token for it, as a browser holds them after a page load.
struct Browser {
  // The plain token in Base64, as the cookie carries it.
  std::string cookie;
  // A pad and the token XORed with that pad, in Base64; it unmasks to the same token as the
  // cookie.
  std::string masked;
};

// The GET carries no cookie, so every call makes a fresh token, and two loads stand for two
// separate browsers.
Browser LoadPage() {
  Request get = Make("GET", "/");
  auto out = Check(get);
  return {SetCookieToken(out.response), out.token_seen};
}

TEST(Csrf, SafeRequestWithoutCookieGetsTokenAndPasses) {
  Request r = Make("GET", "/page");
  auto out = Check(r);
  EXPECT_TRUE(out.passed);
  std::string cookie = SetCookieToken(out.response);
  // Base64 turns each started group of 3 bytes into 4 characters: the 32-byte token gives 11
  // groups, 44 characters, and the 64 bytes of pad and masked token give 22 groups, 88 characters.
  ASSERT_EQ(cookie.size(), 44u);
  EXPECT_EQ(base64::StdDecode(cookie)->size(), kTokenLength);
  EXPECT_EQ(out.token_seen.size(), 88u);
  EXPECT_EQ(out.response.Header().Get("Vary"), "Cookie");
  EXPECT_TRUE(VerifyToken(out.token_seen, cookie));
  // The entry lives only while the check runs.
  EXPECT_EQ(Token(r), "");
}

// A masked token from an earlier page is no use without its cookie. The new token is made before
// the request is judged, so the failure handler already sees a mask of it and the browser can
// succeed on its next try.
TEST(Csrf, UnsafeRequestWithoutCookieFailsAndGetsCookie) {
  Browser b = LoadPage();
  Request r = Make("POST", "/login");
  r.headers.Set("X-CSRF-Token", b.masked);
  auto out = Check(r);
  EXPECT_FALSE(out.passed);
  ASSERT_TRUE(out.reason);
  EXPECT_EQ(out.reason->message, ErrBadToken.message);
  EXPECT_EQ(SetCookieToken(out.response).size(), 44u);
  EXPECT_EQ(out.token_seen.size(), 88u);
}

TEST(Csrf, MaskedTokenInHeaderFormOrMultipartPasses) {
  Browser b = LoadPage();
  auto with_cookie = [&](Request r) {
    r.headers.Set("Cookie", "csrf_token=" + b.cookie);
    return r;
  };
  Request header = with_cookie(Make("POST", "/x"));
  header.headers.Set("X-CSRF-Token", b.masked);
  Request form = with_cookie(Make("PUT", "/x"));
  form.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  // Base64 text may hold "+", which a form body reads as a space, so the token has to be escaped
  // here; the header and the multipart part carry it as it is.
  form.body = "a=1&csrf_token=" + percent::QueryEscape(b.masked);
  Request multipart = with_cookie(Make("POST", "/x"));
  multipart.headers.Set("Content-Type", "multipart/form-data; boundary=b");
  multipart.body = "--b\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" + b.masked +
                   "\r\n--b--\r\n";
  for (Request* r : {&header, &form, &multipart}) {
    auto out = Check(*r);
    EXPECT_TRUE(out.passed) << r->headers.Get("Content-Type");
    // A valid cookie is kept, not replaced.
    EXPECT_EQ(SetCookieToken(out.response), "");
  }
}

TEST(Csrf, EveryRequestGetsADifferentMaskOfTheSameToken) {
  Browser b = LoadPage();
  std::vector<std::string> masks;
  for (int i = 0; i < 2; ++i) {
    Request r = Make("GET", "/");
    r.headers.Set("Cookie", "csrf_token=" + b.cookie);
    masks.push_back(Check(r).token_seen);
  }
  // Each mask starts with a new random pad, so the texts differ though the token beneath is the
  // same.
  EXPECT_NE(masks[0], masks[1]);
  for (const auto& m : masks) {
    Request post = Make("POST", "/");
    post.headers.Set("Cookie", "csrf_token=" + b.cookie);
    post.headers.Set("X-CSRF-Token", m);
    // An older mask stays good after a newer one was handed out, so several open pages of one
    // browser all work.
    EXPECT_TRUE(Check(post).passed);
  }
}

// One thread checks the requests of several browsers in turn: each request is judged by the
// cookie it sends, never by the one the request before it sent, however its Cookie fields
// carry it (among other cookies, in one of several fields: the first one counts).
TEST(Csrf, EachRequestIsCheckedAgainstItsOwnCookie) {
  const Browser ann = LoadPage();
  const Browser bob = LoadPage();
  // Fields are added one by one, not set, so that a request can carry several Cookie fields. The
  // result says whether the request passed and whether a new cookie was sent.
  auto post = [](const std::vector<std::string>& cookie_fields, const std::string& masked) {
    Request r = Make("POST", "/x");
    for (const auto& field : cookie_fields) r.headers.Add("Cookie", field);
    r.headers.Set("X-CSRF-Token", masked);
    auto out = Check(r);
    return std::pair(out.passed, !SetCookieToken(out.response).empty());
  };
  const std::string ann_cookie = "csrf_token=" + ann.cookie;
  const std::string bob_cookie = "csrf_token=" + bob.cookie;
  struct Case {
    const char* name;
    std::vector<std::string> cookie_fields;
    std::string masked;
    bool passes, new_cookie;
  };
  // The order matters, since each case meets the cookie remembered from the one before. The
  // "again" cases repeat a field so that the remembered result is used, also when it was a bad or
  // absent token. "YWJj" decodes to the 3 bytes "abc", too short for a token. Requests with two
  // Cookie fields are not remembered, and "ann last" shows that one following them is still judged
  // by its own cookie.
  const Case cases[] = {
      {"ann", {ann_cookie}, ann.masked, true, false},
      {"ann again", {ann_cookie}, ann.masked, true, false},
      {"bob with ann's token", {bob_cookie}, ann.masked, false, false},
      {"bob", {bob_cookie}, bob.masked, true, false},
      {"no cookie", {}, bob.masked, false, true},
      {"bob after none", {bob_cookie}, bob.masked, true, false},
      {"bad cookie", {"csrf_token=not base64!"}, bob.masked, false, true},
      {"bad cookie again", {"csrf_token=not base64!"}, bob.masked, false, true},
      {"short cookie", {"csrf_token=YWJj"}, bob.masked, false, true},
      {"other cookies only", {"a=1; b=2"}, bob.masked, false, true},
      {"other cookies only again", {"a=1; b=2"}, bob.masked, false, true},
      {"ann among others", {"a=1; " + ann_cookie + "; b=2"}, ann.masked, true, false},
      {"ann's field, then bob's", {ann_cookie, bob_cookie}, ann.masked, true, false},
      {"bob's field, then ann's", {bob_cookie, ann_cookie}, ann.masked, false, false},
      {"bob's field, then ann's, bob's token", {bob_cookie, ann_cookie}, bob.masked, true, false},
      {"others, then ann's field", {"a=1", ann_cookie}, ann.masked, true, false},
      {"others, then bob's field", {"a=1", bob_cookie}, ann.masked, false, false},
      {"ann last", {ann_cookie}, ann.masked, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post(c.cookie_fields, c.masked), std::pair(c.passes, c.new_cookie)) << c.name;
  }
}

TEST(Csrf, RefusedTokens) {
  Browser b = LoadPage();
  std::string plain = *base64::StdDecode(b.cookie);
  Browser other = LoadPage();
  struct Case {
    const char* name;
    std::string sent;
  };
  // The plain cookie value decodes to 32 bytes where a masked token needs 64. Cutting the text to
  // 84 characters leaves 21 groups, or 63 bytes, one short. "%%%" does not decode at all and ends
  // up as an empty token.
  const Case cases[] = {
      {"unmasked token", b.cookie},
      {"other browser's token", other.masked},
      {"not base64", "%%%"},
      {"nothing", ""},
      {"truncated", b.masked.substr(0, 84)},
  };
  for (const auto& c : cases) {
    Request r = Make("DELETE", "/x");
    r.headers.Set("Cookie", "csrf_token=" + b.cookie);
    // The "nothing" case sends no header at all, so the search goes on to the form fields and
    // finds none there either.
    if (!c.sent.empty()) r.headers.Set("X-CSRF-Token", c.sent);
    auto out = Check(r);
    EXPECT_FALSE(out.passed) << c.name;
    ASSERT_TRUE(out.reason) << c.name;
    EXPECT_EQ(out.reason->message, ErrBadToken.message) << c.name;
  }
  // A handler checking a submitted value itself accepts the plain form too.
  EXPECT_TRUE(VerifyToken(b.masked, b.cookie));
  EXPECT_TRUE(VerifyToken(b.masked, b.masked));
  EXPECT_FALSE(VerifyToken(b.masked, other.cookie));
  // Two empty tokens are equal but must not verify: the real one has to be 32 bytes long before
  // anything is compared.
  EXPECT_FALSE(VerifyToken("", ""));
  // Here the real token is whole and the sent one is a byte too long, which is refused though the
  // first 32 bytes agree.
  EXPECT_FALSE(VerifyToken(base64::StdEncode(plain), base64::StdEncode(plain + "x")));
}

// A handler that regenerates the token sets a new cookie, and the request's Token is from then
// on a mask of the new token, not of the one the cookie brought.
// One check set up once serves every request, each with the success step it is given.
TEST(Csrf, OneSharedCheckRunsEachRequestsOwnSuccessStep) {
  // The guard has no success handler of its own, so only the ServeHTTP that takes one as an
  // argument may be called on it.
  CSRFHandler shared(nullptr);
  int failures = 0;
  shared.SetFailureHandler([&](Request&, Response& w) {
    ++failures;
    w.WriteHeader(400);
  });
  // Through a const reference the call can't change the guard's setup, which is what lets one
  // guard serve request after request.
  const CSRFHandler& check = shared;
  Browser b = LoadPage();
  struct Case {
    const char* name;
    const char* method;
    bool send_token;
    bool passes;
  };
  const Case cases[] = {
      {"GET", "GET", false, true},
      {"POST with the token", "POST", true, true},
      {"POST without it", "POST", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = Make(c.method, "/form");
    r.headers.Set("Cookie", "csrf_token=" + b.cookie);
    if (c.send_token) r.headers.Set("X-CSRF-Token", b.masked);
    Response w;
    std::string seen;
    bool ran = false;
    // The counter runs on over all cases, so each one compares it with its value before the call.
    const int failures_before = failures;
    check.ServeHTTP(r, w, [&](Request& req, Response&) {
      ran = true;
      seen = Token(req);
    });
    EXPECT_EQ(ran, c.passes);
    EXPECT_EQ(failures - failures_before, c.passes ? 0 : 1);
    if (c.passes) { EXPECT_TRUE(VerifyToken(seen, b.cookie)); }
  }
}

TEST(Csrf, RegeneratingInsideTheCheckChangesTheRequestsToken) {
  Browser b = LoadPage();
  Request r = Make("GET", "/");
  r.headers.Set("Cookie", "csrf_token=" + b.cookie);
  std::string before, regenerated, after;
  Response w;
  // Gives the success handler a way back to the guard that runs it; it has to be set before
  // ServeHTTP, which calls the handler.
  CSRFHandler* guard = nullptr;
  CSRFHandler h([&](Request& req, Response& res) {
    before = Token(req);
    regenerated = guard->RegenerateToken(res, req);
    after = Token(req);
  });
  guard = &h;
  h.ServeHTTP(r, w);
  // The cookie sent was valid, so the check set none itself and the one found here comes from the
  // handler.
  const std::string fresh = SetCookieToken(w);
  ASSERT_EQ(fresh.size(), 44u);
  EXPECT_NE(fresh, b.cookie);
  EXPECT_TRUE(VerifyToken(before, b.cookie));
  // Token hands out the very mask RegenerateToken returned instead of making another, so the texts
  // are equal and not just the tokens beneath.
  EXPECT_EQ(after, regenerated);
  EXPECT_TRUE(VerifyToken(after, fresh));
  EXPECT_FALSE(VerifyToken(after, b.cookie));
}

TEST(Csrf, CookieOfWrongLengthIsReplaced) {
  // 31 and 33 bytes both encode to 44 characters, just like a real 32-byte token, so only the
  // decoded length gives them away.
  for (int n : {31, 33}) {
    std::string value = base64::StdEncode(std::string(n, 'k'));
    ASSERT_EQ(value.size(), 44u);
    Request r = Make("GET", "/");
    r.headers.Set("Cookie", "csrf_token=" + value);
    auto out = Check(r);
    EXPECT_TRUE(out.passed);
    std::string fresh = SetCookieToken(out.response);
    EXPECT_EQ(base64::StdDecode(fresh)->size(), kTokenLength) << n;
  }
}

// An https target needs a Referer of the same scheme and host, and this is settled before the
// token is looked at.
TEST(Csrf, AbsoluteHttpsTargetChecksRefererFirst) {
  Browser b = LoadPage();
  auto make = [&](std::string referer) {
    Request r = Make("POST", "/login");
    r.target = "https://dash.example.com/login";
    r.headers.Set("Cookie", "csrf_token=" + b.cookie);
    if (!referer.empty()) r.headers.Set("Referer", referer);
    return r;
  };
  Request other_host = make("https://evil.example.com/page");
  // With a valid token in place, the Referer alone can be what fails the request.
  other_host.headers.Set("X-CSRF-Token", b.masked);
  EXPECT_EQ(Check(other_host).reason->message, ErrBadReferer.message);
  // Same host but another scheme. Neither this request nor the next sends a token, yet the reason
  // given is the Referer's, which shows the order of the checks.
  Request plain_http = make("http://dash.example.com/page");
  EXPECT_EQ(Check(plain_http).reason->message, ErrBadReferer.message);
  Request none = make("");
  EXPECT_EQ(Check(none).reason->message, ErrNoReferer.message);
  Request same = make("https://dash.example.com/page");
  same.headers.Set("X-CSRF-Token", b.masked);
  EXPECT_TRUE(Check(same).passed);
}

TEST(Csrf, ExemptionsSkipTheCheck) {
  // These requests carry no cookie and no token, so a POST gets through only by an exemption.
  auto post = [](std::string path) { return Make("POST", std::move(path)); };
  struct Case {
    const char* path;
    bool exempt;
  };
  // "/hook/x" shows that an exempt path covers itself and not what lies below it, and
  // "/api/a/b/callback" that "*" stops at a slash.
  const Case cases[] = {{"/hook", true},           {"/hook/x", false},
                        {"/api/a/callback", true}, {"/api/a/b/callback", false},
                        {"/static/v2/x", true},    {"/probe", true},
                        {"/other", false}};
  for (const auto& c : cases) {
    Request r = post(c.path);
    auto out = Check(r, [](CSRFHandler& h) {
      h.ExemptPath("/hook");
      h.ExemptGlob("/api/*/callback");
      h.ExemptGlob("[");  // malformed: never matches
      // A regular expression may match anywhere in the path, so the "^" is needed to tie it to the
      // start; the rest of the path after the version is free.
      h.ExemptRegexp("^/static/v[0-9]+/");
      h.ExemptFunc([](const Request& req) { return req.path == "/probe"; });
    });
    EXPECT_EQ(out.passed, c.exempt) << c.path;
  }
}

TEST(Glob, Matching) {
  struct Case {
    const char* pattern;
    const char* name;
    // No value means the pattern itself is malformed, which is kept apart from false, a sound
    // pattern that does not match.
    std::optional<bool> want;
  };
  // "*" matches any run without a slash, even an empty one, and "?" one character other than a
  // slash. A backslash makes the next character literal. Malformed are an unclosed bracket, a
  // backslash at the end and a range that runs backwards such as z-a.
  const Case cases[] = {
      {"/a/*", "/a/b", true},         {"/a/*", "/a/b/c", false},
      {"/a/?", "/a/b", true},         {"/a/?", "/a//", false},
      {"/[a-c]x", "/bx", true},       {"/[^a-c]x", "/bx", false},
      {"/[^a-c]x", "/dx", true},      {"/\\*", "/*", true},
      {"/\\*", "/a", false},          {"*", "", true},
      {"/a*b", "/ab", true},          {"/a*b", "/axxb", true},
      {"/[", "/[", std::nullopt},     {"/\\", "/", std::nullopt},
      {"/[z-a]", "/b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace orv::platform::csrf
