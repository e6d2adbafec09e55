// Imports of Swagger, API Blueprint and WSDL documents through the running dashboard: new
// APIs, added versions, and the refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "dashboard/gatewaylink/notification.hpp"
#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "lib/record/object_id.hpp"
#include "tests/fixture/dashboard_fixture.hpp"
#include "tests/support/dashboard/link_fixture.hpp"

namespace orv {
namespace ORV_FILE_NAMESPACE {

using dashboard::gatewaylink::testing::ChannelRecorder;
using record::Json;
using test_support::DashboardFixture;
using test_support::HttpReply;

// Drives a running dashboard over HTTP: a test posts an API document, checks status and message,
// then reads the stored definition back and compares it with what the document should have become.
// The base fixture starts the server, then creates an organisation and an administrator whose key
// signs later calls unless a test passes another. Derived fixtures change one configuration flag
// each before the server starts. A new API is addressed afterwards by the object id in the
// answer's Meta, which is not the api_id inside its definition. Adding a version sends the same
// kind of document plus insert_into_api and that object id.
constexpr const char* kSecret = "imports-admin-secret";

// A body that is not JSON becomes a default Json instead of stopping here, so callers that print
// the raw body on failure still show what came back.
Json Parse(const HttpReply& r) {
  auto j = record::ParseJson(r.body);
  return j ? *j : Json();
}

// The message must match in full, not just in part. Both checks are non-fatal, so a test carries
// on after a mismatch.
void ExpectAnswer(const HttpReply& r, int status, std::string_view message) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(Parse(r).value("Message", ""), message) << r.body;
}

// The paths argument is spliced in as raw JSON while the other two land inside quotes, and nothing
// is escaped. Swagger("/a", "{}") ends in "basePath":"/a","paths":{}}, a well-formed document with
// no paths.
std::string Swagger(const std::string& base_path, const std::string& paths,
                    const std::string& version = "1.0") {
  return R"({"swagger":"2.0","info":{"title":"Pets","version":")" + version + R"("},"basePath":")" +
         base_path + R"(","paths":)" + paths + "}";
}

// Two paths with three operations between them. The delete has neither operationId nor
// description, only responses, and is still expected among the tracked endpoints.
const std::string kPaths =
    R"({"/pets":{"get":{"operationId":"list"},"post":{"description":"add"}},"/pets/{id}":{"delete":{"responses":{"204":{}}}}})";

// The response's name holds the status as the string "201" and its headers are a list of name and
// value pairs. The stored version is expected to have the number 201 and an object keyed by header
// name.
std::string Blueprint(const char* name = "Shop") {
  return std::string(R"({"_version":"4.0","name":")") + name +
         R"(","resourceGroups":[{"resources":[{"uriTemplate":"/items","actions":[{"method":"GET","examples":[{"responses":[{"name":"201","headers":[{"name":"X-A","value":"1"}],"body":"[]"}]}]}]}]}]})";
}

// One service with two ports: A leads to the SOAP binding with GetPrice, B to the HTTP binding
// with Latest. The path and method an import tracks therefore show which port it used.
const std::string kWsdl = R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:http="http://schemas.xmlsoap.org/wsdl/http/">
  <binding name="Soap"><soap:binding transport="http://schemas.xmlsoap.org/soap/http"/>
    <operation name="GetPrice"/></binding>
  <binding name="Http"><http:binding verb="GET"/>
    <operation name="Latest"><http:operation location="/latest"/></operation></binding>
  <service name="Prices"><port name="A" binding="Soap"><address location="http://a"/></port>
    <port name="B" binding="Http"><address location="http://b"/></port></service>
</definitions>)";

class ImportsServer : public ::testing::Test {
 protected:
  // The edit runs after the admin secret is set and before the fixture creates its users. It is
  // captured by value because the configuration lambda is handed on to the server fixture. The
  // default is an empty function, which would throw if called, hence the test before the call.
  explicit ImportsServer(std::function<void(config::Config&)> edit = {})
      : server_({.edit = [edit](config::Config& c) {
          c.AdminSecret = kSecret;
          if (edit) edit(c);
        }}) {
    // The organisation comes first because its id goes into the new user's record.
    org_ = Org("Importers");
    key_ = Member("imp@imports.test", org_);
  }

  std::string Org(const std::string& name) {
    return Parse(server_.Call("POST", "/admin/organisations/", R"({"owner_name":")" + name + "\"}",
                              {{"admin-auth", kSecret}}))
        .value("Meta", "");
  }
  // The new user's access key (and id); without `rights` the user is an administrator.
  std::string Member(const std::string& email, const std::string& org, std::string* id = nullptr,
                     const std::string& rights = "") {
    // With no rights the field is left out entirely, not sent empty. Otherwise rights must be a
    // JSON object in text form, such as {"apis":"write"}, since it is pasted in unquoted.
    const std::string permissions = rights.empty() ? "" : R"(,"user_permissions":)" + rights;
    auto made = server_.Call("POST", "/admin/users/",
                             R"({"first_name":"A","last_name":"B","email_address":")" + email +
                                 R"(","org_id":")" + org + R"(","active":true)" + permissions + "}",
                             {{"admin-auth", kSecret}});
    // The answer carries two different values: the user's id under Meta and the access key as its
    // Message.
    if (id) *id = Parse(made)["Meta"].value("id", "");
    return Parse(made).value("Message", "");
  }
  // An empty key stands for the fixture's administrator, so this helper cannot send a request with
  // a blank key. Dumping the body escapes the embedded document, which travels as a JSON string
  // and not as a nested object.
  HttpReply Import(const std::string& kind, const Json& body, const std::string& key = "") {
    return server_.Call("POST", "/api/import/" + kind, record::DumpJson(body),
                        {{"Authorization", key.empty() ? key_ : key}});
  }
  // The stored definition of an API by its object id.
  Json Stored(const std::string& id) {
    // Reads with the administrator's key whichever user did the import, so a test can inspect an
    // API after another user was refused.
    auto detail = server_.Call("GET", "/api/apis/" + id, "", {{"Authorization", key_}});
    EXPECT_EQ(detail.status, 200) << detail.body;
    return Parse(detail)["api_definition"];
  }
  // For imports that make a new API only: an added version answers with an empty Meta and would
  // fail the id check.
  std::string Created(const HttpReply& r) {
    ExpectAnswer(r, 200, "API imported");
    std::string id = Parse(r).value("Meta", "");
    EXPECT_TRUE(record::ObjectId::IsHex(id)) << r.body;
    return id;
  }

  DashboardFixture server_;
  std::string org_;
  std::string key_;
};

using Endpoints = std::set<std::pair<std::string, std::string>>;

// The version must already hold extended_paths with track_endpoints, as a const Json cannot add
// missing keys. Collecting into a set makes the comparison independent of the stored order, but
// also hides duplicates.
Endpoints Tracked(const Json& version) {
  Endpoints out;
  for (const auto& e : version["extended_paths"]["track_endpoints"]) {
    out.emplace(e["path"], e["method"]);
  }
  return out;
}

TEST_F(ImportsServer, SwaggerCreatesAnApiAndAddsVersions) {
  const std::string id = Created(Import(
      "swagger", {{"swagger", Swagger("/pets/v1", kPaths)}, {"upstream_url", "http://pets.test"}}));
  Json def = Stored(id);
  EXPECT_EQ(def["name"], "Pets");
  EXPECT_EQ(def["proxy"]["listen_path"], "/pets/v1");
  // The slug is the listen path without its leading slash.
  EXPECT_EQ(def["slug"], "pets/v1");
  EXPECT_EQ(def["proxy"]["target_url"], "http://pets.test");
  EXPECT_EQ(def["proxy"]["strip_listen_path"], true);
  EXPECT_EQ(def["org_id"], org_);
  EXPECT_EQ(def["use_keyless"], true);
  EXPECT_EQ(def["active"], true);
  // The api_id has 32 characters, unlike the 24-digit hex object id used in the URL.
  EXPECT_EQ(def["api_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(def["definition"]["location"], "header");
  // No version_name was sent, and the version is found under the document's own info.version,
  // "1.0". Methods are stored in upper case though the document writes them in lower case.
  EXPECT_EQ(Tracked(def["version_data"]["versions"]["1.0"]),
            (Endpoints{{"/pets", "GET"}, {"/pets", "POST"}, {"/pets/{id}", "DELETE"}}));

  // The same listen path again is refused by the duplicate check.
  auto again = Import("swagger", {{"swagger", Swagger("/pets/v1", kPaths)}});
  EXPECT_EQ(again.status, 403) << again.body;

  // Versions: the upstream overrides the API's target only when it differs.
  struct Case {
    const char* name;
    const char* upstream;
    const char* override_target;
  } cases[] = {{"same", "http://pets.test", ""},
               {"other", "http://v2.test", "http://v2.test"},
               {"none", "", ""}};
  // Every round sends the base path /x, and none is refused: the duplicate check that stopped the
  // second new API does not stop added versions.
  for (const auto& c : cases) {
    auto added =
        Import("swagger", {{"swagger", Swagger("/x", R"({"/v":{"get":{"description":"d"}}})")},
                           {"insert_into_api", true},
                           {"api_id", id},
                           {"version_name", c.name},
                           {"upstream_url", c.upstream}});
    ExpectAnswer(added, 200, "API imported");
    EXPECT_EQ(Parse(added)["Meta"], "");
    // The version is filed under version_name, not under the "1.0" that the document itself
    // states.
    Json version = Stored(id)["version_data"]["versions"][c.name];
    EXPECT_EQ(version["name"], c.name);
    EXPECT_EQ(version["override_target"], c.override_target) << c.name;
    EXPECT_EQ(version["use_extended_paths"], true);
  }
  // A version of the same name is replaced.
  ExpectAnswer(
      Import("swagger", {{"swagger", Swagger("/x", R"({"/w":{"put":{"description":"d"}}})")},
                         {"insert_into_api", true},
                         {"api_id", id},
                         {"version_name", "same"}}),
      200, "API imported");
  Json versions = Stored(id)["version_data"]["versions"];
  // Four are "1.0" from the first import plus same, other and none. Sending "same" again must not
  // make a fifth.
  EXPECT_EQ(versions.size(), 4u);
  // Only /w is left: the old /v is gone, so the replacement is whole and not a merge of endpoints.
  EXPECT_EQ(Tracked(versions["same"]), (Endpoints{{"/w", "PUT"}}));
  EXPECT_EQ(Stored(id)["version_data"]["not_versioned"], false);
}

TEST_F(ImportsServer, SwaggerRefusals) {
  struct Case {
    // The cases fail at different stages: a document without paths, text that is JSON but null,
    // text cut short, a fresh object id that no API has, and a number where the document string
    // belongs. The last is refused as a bad request, before any Swagger message.
    Json body;
    const char* message;
  } cases[] = {
      {{{"swagger", Swagger("/a", "{}")}},
       "Failed to import Swagger definition: no paths defined in swagger file"},
      {{{"swagger", "null"}}, "Failed to import Swagger data: the document is null"},
      {{{"swagger", "{\"paths\": "}},
       "Failed to import Swagger data: invalid character in JSON text"},
      {{{"swagger", Swagger("/a", kPaths)},
        {"insert_into_api", true},
        {"api_id", record::ObjectId::New().Hex()}},
       "Failed to load API ID"},
      {{{"swagger", 5}}, "Request body malformed"},
  };
  for (const auto& c : cases) ExpectAnswer(Import("swagger", c.body), 403, c.message);
  // Sent without the Import helper, which would dump its argument and so always produce valid
  // JSON.
  auto malformed =
      server_.Call("POST", "/api/import/swagger", "not json", {{"Authorization", key_}});
  ExpectAnswer(malformed, 403, "Request body malformed");
}

TEST_F(ImportsServer, BlueprintMocksAndPassThrough) {
  // Both APIs are stored without a listen path: a blueprint names none, and no listen-path
  // check refuses the second one.
  for (bool mock : {true, false}) {
    const std::string id =
        Created(Import("blueprint", {{"blueprint", Blueprint(mock ? "Mock" : "Real")},
                                     {"as_mock", mock},
                                     {"version_name", "v1"},
                                     {"upstream_url", "http://shop.test"}}));
    Json def = Stored(id);
    EXPECT_EQ(def["proxy"]["listen_path"], "");
    // A mock gets a placeholder target even though the request names an upstream; only the
    // pass-through API takes the upstream given.
    EXPECT_EQ(def["proxy"]["target_url"],
              mock ? "http://mock.upstream.invalid/" : "http://shop.test");
    Json version = def["version_data"]["versions"]["v1"];
    EXPECT_EQ(version["name"], "v1");
    Json get = version["extended_paths"]["white_list"][0]["method_actions"]["GET"];
    // Code and headers from the example are stored in both modes. The action alone tells the
    // gateway whether to reply with them or let the call through.
    EXPECT_EQ(get["action"], mock ? "reply" : "no_action");
    EXPECT_EQ(get["code"], 201);
    EXPECT_EQ(get["headers"]["X-A"], "1");
  }
  // Text that does not parse and a parsed blueprint without resource groups get different
  // messages.
  ExpectAnswer(Import("blueprint", {{"blueprint", "{not json"}}), 403,
               "Failed to import blueprint");
  ExpectAnswer(Import("blueprint", {{"blueprint", R"({"name":"x","resourceGroups":[]})"}}), 403,
               "Failed to import blueprint, is the JSON valid?");
}

TEST_F(ImportsServer, WsdlPortsAndRefusals) {
  // service_port_names maps a service to the port to use, here Prices to B.
  const std::string id = Created(Import("wsdl", {{"wsdl", kWsdl},
                                                 {"upstream_url", "http://w.test"},
                                                 {"service_port_names", {{"Prices", "B"}}}}));
  Json def = Stored(id);
  EXPECT_EQ(def["name"], "Prices");
  EXPECT_EQ(def["proxy"]["listen_path"], "/Prices/");
  EXPECT_EQ(def["version_data"]["default_version"], "1.0.0");
  // The path is the service name followed by the operation's location, Prices plus /latest, with
  // no leading slash. The method is the binding's verb. GetPrice, reachable only through port A,
  // must not appear.
  EXPECT_EQ(Tracked(def["version_data"]["versions"]["1.0.0"]),
            (Endpoints{{"Prices/latest", "GET"}}));

  // The root element's namespace is enough to mark the document as WSDL 2.0.
  ExpectAnswer(Import("wsdl", {{"wsdl", R"(<description xmlns="http://www.w3.org/ns/wsdl"/>)"}}),
               403, "Failed to import WSDL data: WSDL 2.0 is not supported");
  // Well-formed XML that defines no service passes the parser and fails in the later step, so the
  // message says definition and not data.
  ExpectAnswer(
      Import("wsdl", {{"wsdl", R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"/>)"}}), 403,
      "Failed to import WSDL definition: Error processing wsdl file");
  // The XML parser's own wording is part of the answer, so a parser that phrases this error
  // differently would break the check.
  ExpectAnswer(Import("wsdl", {{"wsdl", "<definitions"}}), 403,
               "Failed to import WSDL data: XML syntax error on line 1: Couldn't find end of Start "
               "Tag definitions");
}

TEST_F(ImportsServer, AnotherOrganisationsApiCannotGetVersions) {
  // Created without rights, this user is an administrator, but of another organisation. The
  // refusal below therefore comes from the organisation and not from missing permissions.
  const std::string other_key = Member("o@other.test", Org("Other"));
  const std::string id = Created(Import("swagger", {{"swagger", Swagger("/mine", kPaths)}}));
  // The message is the same one an unknown id gets, so the caller cannot tell that the API exists.
  ExpectAnswer(Import("swagger",
                      {{"swagger", Swagger("/x", kPaths)},
                       {"insert_into_api", true},
                       {"api_id", id},
                       {"version_name", "v2"}},
                      other_key),
               403, "Failed to load API ID");
  EXPECT_EQ(Stored(id)["version_data"]["versions"].size(), 1u);
}

// An element of an API import without a definition (or one without an api_id) would be
// stored under an empty api_id: the import is refused, naming the element, and stores nothing.
TEST_F(ImportsServer, AdminImportRefusesAnElementWithoutADefinition) {
  const std::string good =
      R"({"api_definition":{"api_id":"good-1","org_id":")" + org_ +
      R"(","name":"Good","proxy":{"listen_path":"/good/","target_url":"http://g.test"}}})";
  struct Case {
    std::string apis;
    std::string message;
  };
  // Each bad element travels with the good one, before or after it. That checks the index in the
  // message and would expose an import that stores the good elements and skips the rest.
  const Case cases[] = {
      {good + R"(,{"user_owners":[]})", "apis[1] has no api_definition with an api_id"},
      {R"({"api_definition":{"name":"No id"}},)" + good,
       "apis[0] has no api_definition with an api_id"},
      {good + R"(,{"api_definition":{"api_id":""}})",
       "apis[1] has no api_definition with an api_id"},
  };
  for (const auto& c : cases) {
    auto r = server_.Call("POST", "/admin/apis/import", R"({"apis":[)" + c.apis + "]}",
                          {{"admin-auth", kSecret}});
    EXPECT_EQ(r.status, 400) << c.apis << "\n" << r.body;
    EXPECT_EQ(Parse(r).value("Message", ""), c.message) << c.apis;
  }
  auto listed = server_.Call("GET", "/api/apis?p=-1", "", {{"Authorization", key_}});
  // Checked after all three refusals: one stored copy of the good element would already make this
  // fail.
  EXPECT_EQ(Parse(listed)["apis"].size(), 0u) << listed.body;
  // The same element alone is accepted, which shows that its bad neighbours caused the refusals.
  auto stored = server_.Call("POST", "/admin/apis/import", R"({"apis":[)" + good + "]}",
                             {{"admin-auth", kSecret}});
  EXPECT_EQ(Parse(stored)["Meta"], (Json{{"good-1", true}})) << stored.body;
}

class HiddenListenPaths : public ImportsServer {
 protected:
  HiddenListenPaths() : ImportsServer([](config::Config& c) { c.HideListenPath = true; }) {}
};

TEST_F(HiddenListenPaths, UseTheStoredApiId) {
  // The first pair spells out its type because the braced list has to deduce its element type from
  // it. The three kinds would otherwise give different listen paths: /p, /Prices/ and an empty
  // one.
  for (const auto& [kind, body] :
       {std::pair<std::string, Json>{"swagger", {{"swagger", Swagger("/p", kPaths)}}},
        {"wsdl", {{"wsdl", kWsdl}}},
        {"blueprint", {{"blueprint", Blueprint()}, {"version_name", "v1"}}}}) {
    Json def = Stored(Created(Import(kind, body)));
    // The server picks the api_id, so the expected path is built from the definition just read
    // back.
    EXPECT_EQ(def["proxy"]["listen_path"], fmt::format("/{}/", def["api_id"].get<std::string>()))
        << kind;
  }
}

class OwnedApis : public ImportsServer {
 protected:
  OwnedApis() : ImportsServer([](config::Config& c) { c.EnableOwnership = true; }) {}
};

TEST_F(OwnedApis, OnlyAnOwnerAddsVersions) {
  // Both users get the same write right and neither is an administrator, which leaves ownership as
  // the only difference between them.
  const std::string writer = R"({"apis":"write"})";
  std::string owner_id;
  const std::string owner_key = Member("owner@imports.test", org_, &owner_id, writer);
  const std::string other_key = Member("other@imports.test", org_, nullptr, writer);
  // Fatal, because this id is pasted into user_owners below and an empty one would leave the API
  // without its intended owner.
  ASSERT_EQ(owner_id.size(), 24u);
  // An API of the caller's organisation that names another user as its owner.
  const std::string id = record::ObjectId::New().Hex();
  auto stored = server_.Call(
      "POST", "/admin/apis/import",
      R"({"apis":[{"api_definition":{"id":")" + id + R"(","api_id":"owned-api","org_id":")" + org_ +
          R"(","name":"Owned","active":true,"proxy":{"listen_path":"/owned/","target_url":"http://o.test"},)"
          R"("version_data":{"not_versioned":false,"versions":{"Default":{"name":"Default"}}}},)"
          R"("user_owners":[")" +
          owner_id + R"("]}]})",
      {{"admin-auth", kSecret}});
  ASSERT_EQ(Parse(stored)["Meta"], (Json{{"owned-api", true}})) << stored.body;

  const Json add_version = {{"swagger", Swagger("/x", kPaths)},
                            {"insert_into_api", true},
                            {"api_id", id},
                            {"version_name", "v2"}};
  // The refused call must come first: once the owner has added v2, its absence could no longer be
  // checked.
  ExpectAnswer(Import("swagger", add_version, other_key), 403, "Failed to load API ID");
  EXPECT_FALSE(Stored(id)["version_data"]["versions"].contains("v2"));

  ExpectAnswer(Import("swagger", add_version, owner_key), 200, "API imported");
  EXPECT_TRUE(Stored(id)["version_data"]["versions"].contains("v2"));
}

class NotifyingImports : public ImportsServer {
 protected:
  NotifyingImports() : ImportsServer([](config::Config& c) { c.NotifyOnChange = true; }) {}
};

// A fragment to search for in the raw message, so it depends on payload directly following command
// with no spaces. The payload is the api_id, not the object id.
std::string ApiUpdated(const std::string& api_id) {
  return R"("command":"ApiUpdated","payload":")" + api_id + "\"";
}

TEST_F(NotifyingImports, EveryImportTellsTheGateways) {
  // Listening starts before the first import, as Redis does not keep published messages for later
  // subscribers.
  ChannelRecorder cluster(server_.redis(), std::string(dashboard::gatewaylink::kClusterChannel));
  for (const auto& [kind, body] :
       {std::pair<std::string, Json>{"swagger", {{"swagger", Swagger("/n1", kPaths)}}},
        {"blueprint", {{"blueprint", Blueprint()}, {"version_name", "v1"}}},
        {"wsdl", {{"wsdl", kWsdl}}}}) {
    const std::string id = Created(Import(kind, body));
    const std::string api_id = Stored(id)["api_id"];
    EXPECT_TRUE(cluster.WaitForMessageWith(ApiUpdated(api_id))) << kind;

    // Adding a version is a change too.
    cluster.Settled();
    Json version = body;
    version["insert_into_api"] = true;
    version["api_id"] = id;
    // Replaces the "v1" in the blueprint body, so that all three kinds add a version under a new
    // name.
    version["version_name"] = "added";
    ExpectAnswer(Import(kind, version), 200, "API imported");
    // Fatal, so that a version that was not stored is reported as such and not as a missing
    // notification.
    ASSERT_TRUE(Stored(id)["version_data"]["versions"].contains("added")) << kind;
    EXPECT_TRUE(cluster.WaitForMessageWith(ApiUpdated(api_id))) << kind;
  }
}

TEST_F(ImportsServer, WithoutNotifyOnChangeNothingIsPublished) {
  ChannelRecorder cluster(server_.redis(), std::string(dashboard::gatewaylink::kClusterChannel));
  Created(Import("swagger", {{"swagger", Swagger("/quiet", kPaths)}}));
  // Only ApiUpdated is ruled out; other messages on the channel are allowed, and an empty channel
  // passes too.
  for (const auto& message : cluster.Settled()) {
    EXPECT_EQ(message.find("ApiUpdated"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace orv
