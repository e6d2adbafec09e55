// GraphQL APIs, their playground and batch requests on a running node, as a client and the
// upstream see them.
#include <gtest/gtest.h>

#include <mutex>

#include "lib/base64/base64.hpp"
#include "lib/record/json_text.hpp"
#include "tests/support/gateway_host/gateway_host_fixture.hpp"
#include "tests/support/gateway_host/client_name_upstream.hpp"
#include "tests/support/platform/scripted_upstream.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::test_support {
namespace {

// "book" needs an id and Book has no "isbn", which the refused queries below rely on.
constexpr std::string_view kBooksSchema =
    "type Query { book(id: ID!): Book books: [Book] } type Book { id: ID! title: String author: "
    "Author } "
    "type Author { name: String books: [Book] }";

using GraphQLHost = GatewayHost;
using BatchHost = GatewayHost;

// The patch is applied last, so a member in `more` replaces the default, nested objects are merged
// member by member, and a null removes a member.
Json GraphQLApi(const Json& more = Json::object()) {
  Json api = {{"graphql",
               {{"enabled", true},
                {"execution_mode", "proxyOnly"},
                {"schema", kBooksSchema},
                {"playground", {{"enabled", true}, {"path", "/playground"}}}}}};
  api.merge_patch(more);
  return api;
}

TEST_F(GraphQLHost, QueriesAreCheckedBeforeTheyGoUpstream) {
  WriteApi("gql.json", "gql", "/gql/", GraphQLApi());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Kept as text because the check below compares the forwarded body byte for byte, not as parsed
  // JSON.
  const std::string valid = R"({"query":"{ book(id: 1) { title author { name } } }"})";
  auto passed = Send(host.url() + "/gql/", "POST", valid);
  ASSERT_EQ(passed.status, 200) << passed.body;
  EXPECT_EQ(record::ParseJsonOrThrow(passed.body)["body"], valid);  // the upstream got it whole

  struct Case {
    std::string name, body;
    std::string error;  // a part of the first error's message
  } cases[] = {
      {"unknown field", R"({"query":"{ book(id: 1) { isbn } }"})", "Cannot query field"},
      {"syntax", R"({"query":"{ book(id: 1) { title "})", "Syntax Error"},
      {"missing argument", R"({"query":"{ book { title } }"})", "argument"},
  };
  // Read after the query that passed, so the refused ones below must leave this count unchanged.
  const int hits = upstream_.hits();
  for (const auto& c : cases) {
    auto refused = Send(host.url() + "/gql/", "POST", c.body);
    EXPECT_EQ(refused.status, 400) << c.name;
    EXPECT_EQ(HeaderValue(refused, "Content-Type"), "application/json") << c.name;
    // The GraphQL error document alone: the error handler adds nothing.
    Json document = record::ParseJsonOrThrow(refused.body);
    ASSERT_TRUE(document.contains("errors")) << c.name << ": " << refused.body;
    // One member means "errors" stands alone, with neither "data" nor the gateway's own error text
    // beside it.
    EXPECT_EQ(document.size(), 1u) << refused.body;
    EXPECT_NE(document["errors"][0]["message"].get<std::string>().find(c.error), std::string::npos)
        << c.name << ": " << refused.body;
  }
  // A body that cannot be parsed as JSON never becomes a GraphQL request, so it is answered in the
  // gateway's own error form instead of a GraphQL error document.
  auto not_json = Send(host.url() + "/gql/", "POST", "x");
  EXPECT_EQ(not_json.status, 400);
  EXPECT_EQ(ErrorText(not_json), "the GraphQL request body is not JSON");
  EXPECT_EQ(upstream_.hits(), hits);
}

TEST_F(GraphQLHost, PlaygroundPageAndFiles) {
  WriteApi("gql.json", "gql", "/gql/", GraphQLApi());
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto page = Get(host.url() + "/gql/playground");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(HeaderValue(page, "Content-Type"), "text/html");
  // The page must name the API's listen path, since that is where its queries have to be posted.
  EXPECT_NE(page.body.find(R"(data-endpoint="/gql/")"), std::string::npos) << page.body;
  auto script = Get(host.url() + "/gql/playground/playground.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(HeaderValue(script, "Content-Type"), "text/javascript");
  // A PNG file begins with one non-text byte followed by the letters "PNG", hence three characters
  // from offset 1.
  EXPECT_EQ(Get(host.url() + "/gql/playground/logo.png").body.substr(1, 3), "PNG");
  // The API's own queries are not taken by the playground's routes.
  EXPECT_EQ(Send(host.url() + "/gql/", "POST", R"({"query":"{ books { id } }"})").status, 200);
}

// The engine answers the API's queries itself, its fields from a loopback upstream over HTTP
// and from another loaded API through an "orv://" address, and "__schema" from the schema.
TEST_F(GraphQLHost, ExecutionEngineAnswersFromTheUpstream) {
  // Ties one field of Query to an HTTP GET whose JSON answer becomes the field's value.
  auto source = [](const std::string& field, const std::string& url) {
    return Json{{"type_name", "Query"},
                {"field_name", field},
                {"data_source",
                 {{"kind", "HTTPJSONDataSource"},
                  {"data_source_config", {{"url", url}, {"method", "GET"}}}}}};
  };
  WriteApi("inner.json", "inner", "/inner/");
  // The id in the first source's URL is a template: with the argument "7" the engine asks for
  // "/echo/7". The second source has no argument and goes through the "inner" API.
  WriteApi("exec.json", "exec", "/exec/",
           {{"graphql",
             {{"enabled", true},
              {"execution_mode", "executionEngine"},
              {"schema",
               "type Query { echo(id: ID!): Echo inner: Echo } "
               "type Echo { method: String target: String api_id: String }"},
              {"type_field_configurations",
               Json::array({source("echo", upstream_.url() + "/echo/{{ .arguments.id }}"),
                            source("inner", "orv://inner/from-engine")})}}}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Both sources end at the same upstream, one directly and one by way of "inner", so one client
  // query must add exactly two hits.
  const int hits = upstream_.hits();
  auto answer =
      Send(host.url() + "/exec/", "POST",
           R"({"query":"query Q($id: ID!) { echo(id: $id) { method target } inner { target } }",)"
           R"("variables":{"id":"7"}})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(HeaderValue(answer, "Content-Type"), "application/json");
  // Only the selected members come back: "inner" was asked for its target alone, so its method is
  // absent. The comparison is between parsed documents, so the order of members does not matter.
  EXPECT_EQ(record::ParseJsonOrThrow(answer.body),
            record::ParseJsonOrThrow(R"({"data":{"echo":{"method":"GET","target":"/echo/7"},)"
                                     R"("inner":{"target":"/inner/from-engine"}}})"));
  EXPECT_EQ(upstream_.hits(), hits + 2);

  // Introspection is answered from the schema text, so it needs no data source.
  auto schema =
      Send(host.url() + "/exec/", "POST", R"({"query":"{ __schema { queryType { name } } }"})");
  EXPECT_EQ(record::ParseJsonOrThrow(schema.body)["data"]["__schema"]["queryType"]["name"], "Query")
      << schema.body;
  // Checked before it runs, as in every mode.
  EXPECT_EQ(Send(host.url() + "/exec/", "POST", R"({"query":"{ echo { nope } }"})").status, 400);
  // Neither the introspection query nor the refused one may reach the upstream, so the count stays
  // where the first query left it.
  EXPECT_EQ(upstream_.hits(), hits + 2);
}

// A GraphQL server for the engine's GraphQL data sources: answers each request with what
// `answer` makes of its JSON body, and keeps what came.
class GraphQLUpstream {
 public:
  // One request as it arrived. A header the client did not send is kept as an empty string, so
  // absent and empty look the same here.
  struct Seen {
    Json body;
    std::string authorization;
    std::string client_name;  // the client certificate's common name; empty: none
    std::string target;       // the request line's
    std::string proxy_authorization;
  };
  using Answer = std::function<Json(const Json& body)>;

  // The TLS context is a raw pointer this class does not release, so the caller keeps it alive for
  // as long as the server. A null pointer means plain HTTP, and the scheme in url() follows from
  // the same choice.
  explicit GraphQLUpstream(Answer answer, SSL_CTX* tls = nullptr)
      : answer_(std::move(answer)),
        server_([this](PeerConnection& peer) { Serve(peer); }, tls),
        scheme_(tls ? "https" : "http") {}

  std::string url() const { return scheme_ + "://" + host() + "/graphql"; }
  // Host and port without a scheme, the form that a proxy URL and the keys of
  // "upstream_certificates" take.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  // Returns a copy made under the lock, so a test can sort or walk it while connections are still
  // being served.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Serves one connection until no further request can be read, so a client may send several
  // requests over it.
  void Serve(PeerConnection& peer) {
    while (auto request = peer.ReadRequest()) {
      Json body = record::ParseJsonOrDiscarded(request->body);
      {
        // The scope ends before the answer is made and written, so a slow answer does not block
        // seen(). The request is recorded before the reply goes out, so whoever has received the
        // reply also finds its request in seen().
        std::lock_guard lock(mu_);
        seen_.push_back({body, request->Header("Authorization").value_or(""),
                         peer.ClientCommonName(), request->target,
                         request->Header("Proxy-Authorization").value_or("")});
      }
      const std::string text = record::DumpJson(answer_(body));
      // The length lets the client see where the body ends without the connection being closed,
      // which the loop above needs in order to read a next request.
      peer.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(text.size()) + "\r\n\r\n" + text);
    }
  }

  // Declaration order matters here: the callback, the mutex and the list come before the server,
  // so they exist when its first connection is served and are destroyed only after it.
  Answer answer_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  ScriptedUpstream server_;
  std::string scheme_;
};

// The books server behind the engine: a book by id ("0" is missing), and the list.
Json BooksAnswer(const Json& body) {
  // The list is looked for first, by the plain text "books" anywhere in the query. A query for a
  // single book must therefore not contain that word, not even as an alias.
  const std::string query = body.value("query", "");
  if (query.find("books") != std::string::npos) {
    return {{"data", {{"books", Json::array({{{"id", "1"}, {"title", "T1"}}})}}}};
  }
  // "variables" has to be present as an object, because a const lookup may not create it. The
  // engine sends an empty object when a query uses none.
  if (body["variables"].value("id", "") == "0") {
    return record::ParseJsonOrThrow(
        R"({"data":{"book":null},"errors":[{"message":"no such book","path":["book"],)"
        R"("extensions":{"code":"NOT_FOUND"}}]})");
  }
  // Gives title and author whatever was selected, so a test that asks for the title alone also
  // shows that the engine drops the rest.
  return {{"data", {{"book", {{"title", "T1"}, {"author", {{"name", "Ann"}}}}}}}};
}

// Has the engine resolve the fields itself, as opposed to GraphQLApi, which forwards the query
// whole. A field of Query gets its data from the entry in `configurations` that names it.
Json EngineApi(const Json& configurations) {
  return {{"graphql",
           {{"enabled", true},
            {"execution_mode", "executionEngine"},
            {"schema", kBooksSchema},
            {"type_field_configurations", configurations}}}};
}

// `kind` decides how the field is fetched and which members `config` needs. The type is fixed to
// Query, so only root fields can be given a source this way.
Json SourceOf(const std::string& kind, const std::string& field, const Json& config) {
  return {{"type_name", "Query"},
          {"field_name", field},
          {"data_source", {{"kind", kind}, {"data_source_config", config}}}};
}

// Fields answered by GraphQL servers: one reached directly, one through another loaded API
// ("orv://"); the client's query is handed on field by field, the servers' errors come back
// at the field.
TEST_F(GraphQLHost, GraphQLDataSourcesHandTheFieldsOnToGraphQLServers) {
  // Declared before the node, so it is destroyed after it and stays reachable for as long as the
  // node runs.
  GraphQLUpstream books(BooksAnswer);
  WriteApi("up.json", "up", "/up/", {{"proxy", {{"target_url", books.url()}}}});
  // A template filled from the client's own request, without which the books server would not be
  // sent the caller's token.
  const Json authorization =
      Json::array({{{"key", "Authorization"}, {"value", "{{ .request.headers.Authorization }}"}}});
  // "book" goes straight to the books server, while "books" takes the route through the "up" API,
  // whose target is that same server. Both requests therefore show up in one list.
  WriteApi("exec.json", "exec", "/exec/",
           EngineApi(Json::array(
               {SourceOf("GraphQLDataSource", "book",
                         {{"url", books.url()}, {"headers", authorization}}),
                SourceOf("OrvGraphQLDataSource", "books", {{"url", "orv://up/graphql"}})})));
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // One operation with two root fields, one of them under the alias "list". The engine has to
  // split it into two requests and put the answers together under the names the client chose.
  auto answer = Send(host.url() + "/exec/", "POST",
                     R"({"query":"query Q($id: ID!) { book(id: $id) { title author { name } } )"
                     R"(list: books { id } }","variables":{"id":"1"}})",
                     {{"Authorization", "Bearer abc"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(record::ParseJsonOrThrow(answer.body),
            record::ParseJsonOrThrow(R"({"data":{"book":{"title":"T1","author":{"name":"Ann"}},)"
                                     R"("list":[{"id":"1"}]}})"));
  auto seen = books.seen();
  // A hard stop on the count, because the checks below index the first two entries.
  ASSERT_EQ(seen.size(), 2u);
  // The two sources may be asked in either order, so the requests are sorted by query text. "query
  // { books" comes before "query($id" because a space sorts before an opening parenthesis. The
  // `template` keyword is needed because the type of `a` depends on the lambda's parameter.
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
    return a.body["query"].template get<std::string>() <
           b.body["query"].template get<std::string>();
  });
  // The alias is not handed on: the server is asked for "books" and the engine renames the result
  // to "list". The variable "id" is left out as well, since this field does not use it.
  EXPECT_EQ(seen[0].body,
            record::ParseJsonOrThrow(R"({"query":"query { books { id } }","variables":{}})"));
  // The operation name Q is dropped, while the variable keeps its declaration and its value
  // because the argument refers to it.
  EXPECT_EQ(seen[1].body,
            record::ParseJsonOrThrow(R"({"query":"query($id: ID!) { book(id: $id) { title author )"
                                     R"({ name } } }","variables":{"id":"1"}})"));
  EXPECT_EQ(seen[1].authorization, "Bearer abc");

  // The id "0" makes BooksAnswer return a null book together with an error.
  auto missing =
      Send(host.url() + "/exec/", "POST",
           R"({"query":"query Q($id: ID!) { book(id: $id) { title } }","variables":{"id":"0"}})");
  // An error at a field does not fail the request: the status stays 200, the field is null, and
  // the server's message, path and extensions are passed on.
  ASSERT_EQ(missing.status, 200) << missing.body;
  Json document = record::ParseJsonOrThrow(missing.body);
  EXPECT_EQ(document["data"], record::ParseJsonOrThrow(R"({"book":null})"));
  ASSERT_EQ(document["errors"].size(), 1u) << missing.body;
  EXPECT_EQ(document["errors"][0]["message"], "no such book");
  EXPECT_EQ(document["errors"][0]["path"], Json::array({"book"}));
  EXPECT_EQ(document["errors"][0]["extensions"], (Json{{"code", "NOT_FOUND"}}));
}

// The engine's answers are written as upstream answers are: with the caller's quota fields and
// through the API's response processors.
TEST_F(GraphQLHost, ResponseProcessorsRunOnTheEnginesAnswers) {
  GraphQLUpstream books(BooksAnswer);
  Json api =
      EngineApi(Json::array({SourceOf("GraphQLDataSource", "book", {{"url", books.url()}})}));
  // Takes the content of "data" out of the engine's answer and puts it under "wrapped", so the
  // result shows that the template ran on the finished answer.
  const std::string wrap = R"({"wrapped":{{jsonMarshal .data}}})";
  // The transform is bound to POST on "/graphql" below the listen path, which is why the request
  // further down goes to "/exec/graphql" and not to "/exec/". The template is carried inside the
  // definition as base64.
  api["version_data"] = {{"versions",
                          {{"Default",
                            {{"name", "Default"},
                             {"use_extended_paths", true},
                             {"extended_paths",
                              {{"transform_response",
                                {{{"path", "/graphql"},
                                  {"method", "POST"},
                                  {"template_data",
                                   {{"input_type", "json"},
                                    {"template_mode", "blob"},
                                    {"template_source", base64::StdEncode(wrap)}}}}}}}}}}}}};
  // The outer braces hold objects and not pairs that begin with a string, so the JSON library
  // builds an array from them. Both processors have to leave their mark on the same answer.
  api["response_processors"] = {
      {{"name", "header_injector"}, {"options", {{"add_headers", {{"X-Served-By", "gateway"}}}}}},
      {{"name", "response_body_transform"}}};
  WriteApi("exec.json", "exec", "/exec/", api);
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto answer =
      Send(host.url() + "/exec/graphql", "POST", R"({"query":"{ book(id: 1) { title } }"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"wrapped":{"book":{"title":"T1"}}})");
  // The length must be that of the transformed body. The length of the engine's own answer would
  // cut the body short or leave the client waiting.
  EXPECT_EQ(HeaderValue(answer, "Content-Length"), std::to_string(answer.body.size()));
  EXPECT_EQ(HeaderValue(answer, "X-Served-By"), "gateway");
  EXPECT_EQ(HeaderValue(answer, "Content-Type"), "application/json");
  // A keyless caller's quota, as every answer tells it.
  EXPECT_EQ(HeaderValue(answer, "X-RateLimit-Limit"), "0");
}

// The engine's calls go out as the proxy's own do: through the API's forward proxy, with the
// client certificate the API names for the host, and only to a host whose key the API pins.
TEST_F(GraphQLHost, EngineCallsGoOutWithTheApisTransportSettings) {
  // The certificate is made on the spot, so no root the node knows vouches for it. The "verified"
  // case depends on that.
  auto server_key = pki::NewEcKey();
  auto server_cert = pki::NewCertificate({.common_name = "upstream"}, server_key.get());
  // The key, the certificate and the context are declared ahead of the server that uses them, and
  // so outlive it.
  auto tls = ClientNameContext(server_key.get(), server_cert.get());
  GraphQLUpstream secure(BooksAnswer, tls.get());
  GraphQLUpstream forward_proxy(BooksAnswer);

  // The node starts with a placeholder API because certificates are added to a running node, and
  // the ids this gives are needed to write the definitions that follow.
  WriteApi("start.json", "start", "/start/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  auto client_key = pki::NewEcKey();
  auto client_cert = pki::NewCertificate({.common_name = "engine-client"}, client_key.get());
  // The certificate and its private key go in as one PEM text, as the node needs both to identify
  // itself to the upstream.
  const std::string client_id = AddCertificate(
      host, pki::CertificatePem(client_cert.get()) + pki::Pkcs8Pem(client_key.get()));
  // A pin is the id of a stored public key. This one belongs to the server, the next one to a key
  // made only to mismatch.
  const std::string server_pin = AddCertificate(host, pki::PublicKeyPem(server_key.get()));
  const std::string other_pin =
      AddCertificate(host, pki::PublicKeyPem(pki::NewEcKey().get()));

  const Json skip_verify = {{"ssl_insecure_skip_verify", true}};
  // Writes an API whose "book" field is fetched from `url`. The id also serves as file name and
  // listen path, so the cases below need nothing but the id.
  auto engine_api = [&](const std::string& id, const std::string& url, const Json& more) {
    Json api = EngineApi(Json::array({SourceOf("GraphQLDataSource", "book", {{"url", url}})}));
    api.merge_patch(more);
    WriteApi(id + ".json", id, "/" + id + "/", api);
  };
  // Names under ".invalid" are reserved and never resolve, so an answer can only have come by way
  // of the proxy.
  engine_api("viaproxy", "http://books.invalid/graphql",
             {{"proxy", {{"transport", {{"proxy_url", "http://u:pw@" + forward_proxy.host()}}}}}});
  // The client certificate is looked up by host and port, while the pins below are given for the
  // bare address.
  engine_api("cert", secure.url(),
             {{"upstream_certificates", {{secure.host(), client_id}}},
              {"proxy", {{"transport", skip_verify}}}});
  engine_api("nocert", secure.url(), {{"proxy", {{"transport", skip_verify}}}});
  // Certificate checks are switched off here and in the next API, so the pin alone decides: the
  // matching key gets an answer, the other one does not.
  engine_api("pinned", secure.url(),
             {{"pinned_public_keys", {{"127.0.0.1", server_pin}}},
              {"proxy", {{"transport", skip_verify}}}});
  engine_api("otherpin", secure.url(),
             {{"pinned_public_keys", {{"127.0.0.1", other_pin}}},
              {"proxy", {{"transport", skip_verify}}}});
  engine_api("verified", secure.url(), Json::object());  // a certificate no root vouches for
  // The definitions were written after the node started, so none of them is served before this
  // reload is done.
  ReloadAndWait(host);

  // A null `reached` means neither server may see a request. A plain HTTP request sent through a
  // proxy carries the full URL as its target and the proxy URL's user and password in
  // Proxy-Authorization; a direct one carries only the path.
  struct Case {
    std::string api;
    bool answered;  // by the books server
    const GraphQLUpstream* reached;
    std::string client_name, target, proxy_authorization;
  } cases[] = {
      {"viaproxy", true, &forward_proxy, "", "http://books.invalid/graphql", "Basic dTpwdw=="},
      {"cert", true, &secure, "engine-client", "/graphql", ""},
      {"nocert", true, &secure, "", "/graphql", ""},
      {"pinned", true, &secure, "", "/graphql", ""},
      {"otherpin", false, nullptr, "", "", ""},
      {"verified", false, nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    // Counts are taken anew for each case, as the servers keep their requests from one case to the
    // next.
    const std::size_t secure_seen = secure.seen().size();
    const std::size_t proxy_seen = forward_proxy.seen().size();
    auto answer =
        Send(host.url() + "/" + c.api + "/", "POST", R"({"query":"{ book(id: 1) { title } }"})");
    ASSERT_EQ(answer.status, 200) << c.api << ": " << answer.body;
    Json document = record::ParseJsonOrThrow(answer.body);
    if (c.answered) {
      EXPECT_EQ(document, record::ParseJsonOrThrow(R"({"data":{"book":{"title":"T1"}}})"))
          << c.api << ": " << answer.body;
    } else {
      // A call that fails on the way still gives status 200, with a null field and one general
      // message that does not tell the client the cause.
      EXPECT_EQ(document["data"]["book"], nullptr) << c.api;
      EXPECT_EQ(document["errors"][0]["message"], "The data source could not be called.")
          << c.api << ": " << answer.body;
    }
    // Checks both servers in each case, so a request that went to the wrong one is noticed too.
    // For a mismatched pin this also shows that the connection was given up before a request was
    // sent.
    EXPECT_EQ(secure.seen().size(), secure_seen + (c.reached == &secure ? 1 : 0)) << c.api;
    EXPECT_EQ(forward_proxy.seen().size(), proxy_seen + (c.reached == &forward_proxy ? 1 : 0))
        << c.api;
    if (c.reached == nullptr) continue;
    // The last entry belongs to this case because the cases run one after another. It is copied
    // out, since seen() returns a temporary list that is gone after this statement.
    const auto seen = c.reached->seen().back();
    EXPECT_EQ(seen.client_name, c.client_name) << c.api;
    EXPECT_EQ(seen.target, c.target) << c.api;
    EXPECT_EQ(seen.proxy_authorization, c.proxy_authorization) << c.api;
  }
}

// With `in_order` set the members run one after another; without it they run at the same time and
// the replies come in the order they finish.
Json BatchOf(const Json& requests, bool in_order) {
  return {{"requests", requests}, {"suppress_parallel_execution", in_order}};
}

TEST_F(BatchHost, RequestsGoThroughTheApiAndAnswerInOrder) {
  WriteApi("b.json", "b", "/b/", {{"enable_batch_request_support", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The first member is made to take 200 ms, so the order of the replies shows whether the node
  // waited for it.
  Json requests = Json::array({
      {{"method", "GET"}, {"relative_url", "users?id=1&sleep_ms=200"}},
      {{"method", "GET"}, {"relative_url", "users?id=2"}, {"headers", {{"x-trace", "t2"}}}},
      {{"method", "POST"}, {"relative_url", "items?status=201"}, {"body", "abc"}},
  });
  auto response =
      Send(host.url() + "/b/orv/batch/", "POST", record::DumpJson(BatchOf(requests, true)),
           {{"X-Forwarded-For", "203.0.113.9"}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(HeaderValue(response, "Content-Type"), "application/json");
  Json replies = record::ParseJsonOrThrow(response.body);
  ASSERT_EQ(replies.size(), 3u) << response.body;
  const std::string expected_codes[] = {"200", "200", "201"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Replies are matched to requests by position, which holds only because this batch runs in
    // order.
    EXPECT_EQ(replies[i]["relative_url"], requests[i]["relative_url"]);
    EXPECT_EQ(std::to_string(replies[i]["code"].get<int>()), expected_codes[i]);
    EXPECT_EQ(replies[i]["headers"]["Content-Type"], Json::array({"application/json"}));
  }
  // The body of a reply is a string inside the JSON, so it has to be parsed a second time.
  Json second = record::ParseJsonOrThrow(replies[1]["body"].get<std::string>());
  EXPECT_EQ(second["target"], "/b/b/users?id=2");  // the upstream target, then the path
  EXPECT_EQ(second["headers"]["X-Trace"], "t2");
  // The caller's forwarding chain, not the node's own address alone.
  EXPECT_TRUE(second["xff"].get<std::string>().starts_with("203.0.113.9, ")) << second["xff"];
  Json third = record::ParseJsonOrThrow(replies[2]["body"].get<std::string>());
  EXPECT_EQ(third["method"], "POST");
  EXPECT_EQ(third["body"], "abc");

  // All at once: the same replies, the quick one before the slow one.
  auto parallel =
      Send(host.url() + "/b/orv/batch/", "POST", record::DumpJson(BatchOf(requests, false)));
  Json all = record::ParseJsonOrThrow(parallel.body);
  ASSERT_EQ(all.size(), 3u) << parallel.body;
  // Only the slow member's place is fixed: it comes last. The two quick ones may finish in either
  // order and are not compared.
  EXPECT_EQ(all[2]["relative_url"], "users?id=1&sleep_ms=200");
}

// A reply larger than a batch keeps gives the all-empty unit in its place; the others stand.
TEST_F(BatchHost, AReplyTooLargeToKeepGivesTheEmptyUnit) {
  WriteApi("b.json", "b", "/b/", {{"enable_batch_request_support", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // Asks for 9 << 20 = 9,437,184 bytes from the first member and an ordinary reply from the
  // second.
  Json requests = Json::array(
      {{{"relative_url", "big?stream=" + std::to_string(9 << 20)}}, {{"relative_url", "small"}}});
  auto response =
      Send(host.url() + "/b/orv/batch/", "POST", record::DumpJson(BatchOf(requests, true)));
  // Only the start of the body goes into the failure message, as the whole could run to megabytes.
  ASSERT_EQ(response.status, 200) << response.body.substr(0, 200);
  Json replies = record::ParseJsonOrThrow(response.body);
  ASSERT_EQ(replies.size(), 2u);
  // Even the relative URL is empty, so the client can tell which member failed only by its
  // position in the list.
  EXPECT_EQ(replies[0],
            record::ParseJsonOrThrow(R"({"relative_url":"","code":0,"headers":null,"body":""})"));
  EXPECT_EQ(replies[1]["relative_url"], "small");
  EXPECT_EQ(replies[1]["code"], 200);
}

// A node that speaks TLS sends its batch's requests to itself over TLS.
TEST_F(BatchHost, RequestsReachATlsListenerWithItsScheme) {
  TlsFiles server = MakeTestCertificates(dir_.path());
  // The patch has to be in the configuration before the node starts, which is where the listener's
  // scheme is decided.
  PatchConf({{"http_server_options",
              {{"use_ssl", true},
               {"certificates",
                {{{"cert_file", server.server_cert}, {"key_file", server.server_key}}}}}}});
  WriteApi("b.json", "b", "/b/", {{"enable_batch_request_support", true}});
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  // The request is built by hand because it needs an https URL and has to accept the test
  // certificate.
  platform::curl::HttpRequest request;
  request.method = "POST";
  request.url = "https://127.0.0.1:" + std::to_string(host.port()) + "/b/orv/batch/";
  request.body = record::DumpJson(BatchOf({{{"relative_url", "over-tls"}}}, true));
  request.insecure_skip_verify = true;
  request.no_proxy = true;
  auto response = platform::curl::Perform(request);
  // Tells a failed transfer, such as a broken handshake, from an answer with a bad status.
  ASSERT_TRUE(response) << response.error().message;
  ASSERT_EQ(response->status, 200) << response->body;
  Json replies = record::ParseJsonOrThrow(response->body);
  ASSERT_EQ(replies.size(), 1u) << response->body;
  // The outer request only shows that the listener speaks TLS to clients. This code shows that the
  // node's own call to itself did so as well.
  EXPECT_EQ(replies[0]["code"], 200) << response->body;
  EXPECT_EQ(record::ParseJsonOrThrow(replies[0]["body"].get<std::string>())["target"],
            "/b/b/over-tls");
}

TEST_F(BatchHost, MalformedBatchesAreRefused) {
  WriteApi("b.json", "b", "/b/", {{"enable_batch_request_support", true}});
  // A second API for the climbing URLs to aim at, and one without batch support for the last
  // check.
  WriteApi("other.json", "other", "/other/");
  GatewayHostProcess host(ORV_GATEWAY_HOST, conf_path_);
  const std::string malformed = R"({"status":"error","message":"Batch request malformed"})";
  const std::string creation =
      R"({"status":"error","message":"Batch request creation failed , request structure malformed"})";
  Json thousand = Json::array();
  for (int i = 0; i < 1000; ++i) thousand.push_back({{"relative_url", "x"}});
  // Two refusals are told apart: "malformed" for a batch that cannot be taken as a whole,
  // "creation" for a member that cannot become a request. From "/b/", "../other/x" would land in
  // the other API. In "a/%2e%2E/../../other/x" the escapes stand for "..", so it climbs out too. A
  // line break in the URL would end the request line early and start a header of the member's
  // choosing.
  struct Case {
    std::string name, body, answer;
  } cases[] = {
      {"not json", "x", malformed},
      {"requests not a list", R"({"requests":"x"})", malformed},
      {"a batch of 1,000", record::DumpJson(BatchOf(thousand, false)), malformed},
      {"a member climbing ..", record::DumpJson(BatchOf({{{"relative_url", "../other/x"}}}, true)),
       creation},
      {"climbing percent-encoded",
       record::DumpJson(BatchOf({{{"relative_url", "a/%2e%2E/../../other/x"}}}, true)), creation},
      {"a method with a space",
       record::DumpJson(BatchOf({{{"method", "GE T"}, {"relative_url", "x"}}}, true)), creation},
      {"a line break in the URL",
       record::DumpJson(BatchOf({{{"relative_url", "x HTTP/1.1\r\nHost: y"}}}, true)), creation},
      {"empty", R"({"requests":[]})", "[]"},
  };
  // One bad member refuses its whole batch before anything is sent, and the empty batch has
  // nothing to send, so the count must not move.
  const int hits = upstream_.hits();
  for (const auto& c : cases) {
    auto response = Send(host.url() + "/b/orv/batch/", "POST", c.body);
    // The empty batch is the one valid row: it gives 200 and an empty list.
    EXPECT_EQ(response.status, c.answer == "[]" ? 200 : 400) << c.name;
    EXPECT_EQ(record::ParseJsonOrThrow(response.body), record::ParseJsonOrThrow(c.answer))
        << c.name << ": " << response.body;
  }
  EXPECT_EQ(upstream_.hits(), hits);
  // Only POST is served.
  auto get = Get(host.url() + "/b/orv/batch/");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "");
  // Without the setting there is no batch endpoint: the path is the API's own.
  auto plain = Send(host.url() + "/other/orv/batch/", "POST", "x");
  // The doubled "/other" is the path of the API's target followed by the listen path, which is not
  // stripped. That shows the request was proxied like any other.
  EXPECT_EQ(record::ParseJsonOrThrow(plain.body)["target"], "/other/other/orv/batch/");
}

}  // namespace
}  // namespace orv::test_support
