/*
 * Checks ReadRequestForm in two ways: against results written out for each case, and against what
 * the request's own look-ups give for the same values. MakeRequest builds the request, and
 * ExpectAsLookedUp does the second comparison, so a change in the one-walk reader that departs
 * from FormValue shows up even where a case lists no expected value.
 */
#include "dashboard/analytics/api/request_form.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::analytics::api {
namespace {

using platform::http::Request;

// A body makes the request a POST with the given content type; without one it is a GET and the
// content type goes unused.
Request MakeRequest(std::string query, std::string form_body = "",
                    std::string content_type = "application/x-www-form-urlencoded") {
  Request req;
  req.method = form_body.empty() ? "GET" : "POST";
  req.raw_query = std::move(query);
  if (!form_body.empty()) {
    req.headers.Add("Content-Type", content_type);
    req.body = std::move(form_body);
  }
  return req;
}

// Each value is the one the request's own look-ups give, read pair by pair.
void ExpectAsLookedUp(const Request& req, const RequestForm& form) {
  const std::pair<const char*, const std::string*> singles[] = {
      {"res", &form.resolution},
      {"sort", &form.sort},
      {"by", &form.sort_by},
      {"api_id", &form.api_id},
      {"api_version", &form.api_version},
      {"type", &form.type},
      {"download", &form.download},
  };
  for (const auto& [name, value] : singles) EXPECT_EQ(*value, req.FormValue(name)) << name;
  std::vector<std::string> tags;
  // The posted form's tags go before the query's, and the comparison below is sensitive to that
  // order.
  for (const auto* values : {&req.PostForm(), &req.QueryValues()}) {
    if (auto it = values->find("tags"); it != values->end()) {
      tags.insert(tags.end(), it->second.begin(), it->second.end());
    }
  }
  EXPECT_EQ(form.tags, tags);
  // An empty "p" counts only when the query has it: "p=" in the query gives an empty page, "p=" in
  // the form alone gives nullopt.
  std::string p = req.FormValue("p");
  bool asked = !p.empty() || req.HasQuery("p");
  EXPECT_EQ(form.page, asked ? std::optional<std::string>(p) : std::nullopt);
}

TEST(RequestForm, ReadsInOneWalkWhatEachLookUpGives) {
  struct Case {
    const char* query;
    const char* form_body;
    const char* want_res;
    std::optional<std::string> want_page;
    std::vector<std::string> want_tags;
  };
  // A pair with a malformed escape is dropped, so "p=%zz&p=3" gives page "3". With "p=3" in the
  // query and "p=" in the form, the form's empty value wins, while the query's "p" still makes it
  // a request for a page.
  const Case cases[] = {
      {"res=day&p=-1", "", "day", "-1", {}},
      {"res=day&res=hour", "", "day", std::nullopt, {}},
      {"p=", "", "", "", {}},  // an empty page in the query still asks for one
      {"p=%zz&p=3&res=a%", "", "", "3", {}},
      {"%72es=hour+1&res=day", "", "hour 1", std::nullopt, {}},
      {"&&type=csv&download=1&&sort=&by=Hits&api_id&api_version=v%201", "", "", std::nullopt, {}},
      {"tags=a&tags=b+c&tags=%2C&tag=x", "", "", std::nullopt, {"a", "b c", ","}},
      // The posted form comes first.
      {"res=day&tags=q&p=1", "res=month&tags=f&p=2&sort=1", "month", "2", {"f", "q"}},
      {"p=3", "p=", "", "", {}},
      {"res=day", "p=", "day", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " | " + c.form_body);
    Request req = MakeRequest(c.query, c.form_body);
    RequestForm form = ReadRequestForm(req);
    EXPECT_EQ(form.resolution, c.want_res);
    EXPECT_EQ(form.page, c.want_page);
    EXPECT_EQ(form.tags, c.want_tags);
    ExpectAsLookedUp(req, form);
  }
}

TEST(RequestForm, BodyOfAnotherTypeIsNoForm) {
  // The body would parse as a form; only its content type keeps "month" and "csv" out of the
  // result.
  Request req = MakeRequest("res=day", "res=month&type=csv", "application/json");
  RequestForm form = ReadRequestForm(req);
  EXPECT_EQ(form.resolution, "day");
  EXPECT_FALSE(form.WantsCsv());
  ExpectAsLookedUp(req, form);

  Request csv = MakeRequest("type=csv&download=true&sort=x&by=Date&api_id=1&api_version=2");
  form = ReadRequestForm(csv);
  EXPECT_TRUE(form.WantsCsv());
  EXPECT_EQ(form.download, "true");
  EXPECT_EQ(form.sort_by, "Date");
  ExpectAsLookedUp(csv, form);
}

}  // namespace
}  // namespace orv::dashboard::analytics::api
