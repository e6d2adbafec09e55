// The control API as a gateway node serves it: the test host over a real redis-server, with
// definition files in a temporary app_path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/record/json.hpp"
#include "lib/record/json_text.hpp"
#include "platform/curl/http_client.hpp"
#include "tests/support/gateway_host/echo_upstream.hpp"
#include "tests/support/gateway_host/gateway_host_process.hpp"
#include "tests/support/redis_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::test_support {
namespace {

using Json = nlohmann::json;
// Goes both into the node's configuration and into the default header of Send, so a plain Send
// call is authorised. Tests that need a caller without the secret pass an empty header list.
constexpr const char* kSecret = "test-secret";
constexpr const char* kInvalidSecretText =
    "Attempted administrative access with invalid or missing key!";

// Each test gets its own redis-server, upstream and temporary directory. SetUp only prepares conf_
// and one API; the test changes conf_ as it needs and then calls Start, which writes the file and
// launches the node.
class ControlApiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory has to exist before WriteApi runs: an ofstream does not create directories,
    // and a failed open would pass unnoticed here.
    std::filesystem::create_directory(dir_.path() + "/apps");
    WriteApi("a1", "o1", "/a1/");
    // Port 0 lets the system pick a free port, which the tests then read from the host process. No
    // control_api_port is set, so the control API shares the main port unless a test adds one.
    conf_ = {{"listen_address", "127.0.0.1"},
             {"listen_port", 0},
             {"secret", kSecret},
             {"node_secret", "node-secret"},
             {"app_path", dir_.path() + "/apps"},
             {"template_path", dir_.path() + "/no-templates"},
             {"storage", {{"host", "127.0.0.1"}, {"port", redis_.port()}}}};
  }
  // Writes a keyless definition to apps/<id>.json, replacing an earlier one with the same id. The
  // target path starts with the id, so a request for a1 arrives upstream under /a1/ and the echoed
  // api_id tells which API served it. A node that is already running needs a reload to see the
  // file.
  void WriteApi(const std::string& id, const std::string& org, const std::string& listen_path) {
    Json api = {{"api_id", id},
                {"org_id", org},
                {"name", id},
                {"use_keyless", true},
                {"proxy", {{"listen_path", listen_path}, {"target_url", upstream_.url() + "/" + id + "/"}}},
                {"version_data",
                 {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}};
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before a node can read it.
    std::ofstream(dir_.path() + "/apps/" + id + ".json") << record::DumpJson(api);
  }
  // Writes conf_ as it stands at this moment, so changes to it must come before the call. A second
  // Start in one test writes over the same file. The caller owns the process through the returned
  // pointer.
  std::unique_ptr<GatewayHostProcess> Start() {
    std::ofstream(conf_path_, std::ios::trunc) << record::DumpJson(conf_);
    return std::make_unique<GatewayHostProcess>(ORV_GATEWAY_HOST, conf_path_);
  }
  // Headers passed in replace the default list rather than add to it: {} sends no secret, and a
  // caller that wants the secret plus another header must repeat the secret.
  static platform::curl::HttpResponse Send(const std::string& method, const std::string& url,
                                           const std::string& body = "",
                                           std::vector<platform::curl::Header> headers = {
                                               {"X-Orv-Authorization", kSecret}}) {
    platform::curl::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = std::move(headers);
    // The calls go to loopback, so a proxy named in the environment must not catch them.
    request.no_proxy = true;
    auto response = platform::curl::Perform(request);
    // A transport failure throws, which gtest reports as a failed test, so a returned status is
    // one that a server really sent.
    if (!response) throw std::runtime_error(response.error().message);
    return *response;
  }
  // Compares names without regard to case, as HTTP requires, and returns the first match. An
  // absent header and an empty one both give "".
  static std::string HeaderOf(const platform::curl::HttpResponse& r, const std::string& name) {
    for (const auto& h : r.headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
  }

  // The node is a local variable of each test, so it is gone before these members are destroyed:
  // Redis, the upstream and the directory outlive it.
  RedisServer redis_;
  EchoUpstream upstream_;
  TempDir dir_;
  // Built from dir_, so it must stay declared after it; members are initialised in order of
  // declaration.
  std::string conf_path_ = dir_.path() + "/gateway.conf";
  Json conf_;
};

TEST_F(ControlApiHost, KeysOnTheMainPortOverRealRedis) {
  // With hashing off the key is stored under its plain name, which lets the test look up "apikey-"
  // plus the key in Redis below.
  conf_["hash_keys"] = false;
  auto host = Start();
  ASSERT_EQ(host->control_port(), host->port());
  std::string url = host->url() + "/orv";

  auto created = Send("POST", url + "/keys/create",
                      R"({"org_id":"o1","rate":5,"per":1,"access_rights":{"a1":{"api_id":"a1"}}})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(HeaderOf(created, "Content-Type"), "application/json");
  EXPECT_EQ(created.body.back(), '\n');
  std::string key = record::ParseJsonOrThrow(created.body)["key"];
  // A generated key is the org id followed by 32 hex digits, so for "o1" it has 34 characters.
  // regex_match has to cover the whole string, so a longer key fails too.
  EXPECT_TRUE(std::regex_match(key, std::regex("o1[0-9a-f]{32}"))) << key;
  // Reads Redis directly, past the node, to show that the session was stored and not merely
  // acknowledged.
  Json stored = record::ParseJsonOrThrow(redis_.Cli({"GET", "apikey-" + key}));
  EXPECT_EQ(stored["rate"], 5);
  EXPECT_TRUE(stored["access_rights"].contains("a1"));

  auto read = Send("GET", url + "/keys/" + key + "?api_id=a1");
  EXPECT_EQ(record::ParseJsonOrThrow(read.body)["rate"], 5);
  // An update of an unknown key is answered 404 rather than creating the key.
  auto missing = Send("PUT", url + "/keys/o1nothere", R"({"org_id":"o1"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(record::ParseJsonOrThrow(missing.body)["message"], "Key is not found");

  auto denied = Send("GET", url + "/keys", "", {});
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body,
            "{\"status\":\"error\",\"message\":\"Attempted administrative access with invalid or "
            "missing key!\"}\n");
  // The 301 itself is visible because Send reports the redirect instead of following it. A
  // trailing slash after a route name, as in "/keys/" below, is served like the route without it.
  auto root = Send("GET", url + "/");
  EXPECT_EQ(root.status, 301);
  EXPECT_EQ(HeaderOf(root, "Location"), "/");
  EXPECT_EQ(Send("GET", url + "/keys/").body, Send("GET", url + "/keys").body);
  // A known path with a method it does not take gives 405, while an unknown path gives 404.
  EXPECT_EQ(Send("DELETE", url + "/certs").status, 405);
  EXPECT_EQ(Send("GET", url + "/nothing").status, 404);
  // "/orv" alone is no control-API path: the APIs' 404.
  EXPECT_EQ(Send("GET", host->url() + "/orv").body, "Not Found");
  // The APIs are still served.
  EXPECT_EQ(record::ParseJsonOrThrow(Send("GET", host->url() + "/a1/x", "", {}).body)["api_id"],
            "a1");
}

TEST_F(ControlApiHost, AControlPortOfItsOwn) {
  // Picked before the start because the configuration must name a port different from the main
  // one; with 0 there would be no known number to compare with.
  int control_port = FreeLoopbackPort();
  conf_["control_api_port"] = control_port;
  // Switched on so that the 404s at the end show the pages are absent even when the configuration
  // asks for them.
  conf_["enable_http_profiler"] = true;
  auto host = Start();
  ASSERT_EQ(host->control_port(), control_port);
  // Each port serves its own side only: the control port knows /orv/keys but not /a1/x, and the
  // main port the reverse. All four calls carry the secret, so a missing secret cannot explain a
  // 404.
  EXPECT_EQ(Send("GET", host->control_url() + "/orv/keys").status, 200);
  EXPECT_EQ(Send("GET", host->control_url() + "/a1/x").status, 404);
  EXPECT_EQ(Send("GET", host->url() + "/orv/keys").status, 404);
  EXPECT_EQ(Send("GET", host->url() + "/a1/x").status, 200);
  // No profiling pages, on either port, with or without the secret.
  for (const auto& base : {host->url(), host->control_url()}) {
    EXPECT_EQ(Send("GET", base + "/debug/pprof/profile").status, 404);
    EXPECT_EQ(Send("GET", base + "/debug/pprof/heap", "", {}).status, 404);
  }
}

TEST_F(ControlApiHost, ADefinitionFileIsLiveWhenABlockingReloadReturns) {
  auto host = Start();
  std::string url = host->url();
  // Adjacent literals are joined before + is applied, so the body is three strings: the text up to
  // the target URL, the upstream's address, and the rest.
  auto written = Send("POST", url + "/orv/apis",
                      R"({"api_id":"fresh","org_id":"o1","name":"fresh","use_keyless":true,)"
                      R"("proxy":{"listen_path":"/fresh/","target_url":")" + upstream_.url() + R"(/fresh/"},)"
                      R"("version_data":{"not_versioned":true,"versions":{"Default":{"name":"Default"}}}})");
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/apps/fresh.json"));
  // The POST wrote the file and nothing more. Both the gateway route and the control API's own
  // lookup answer from the loaded definitions, so both still say 404.
  EXPECT_EQ(Send("GET", url + "/fresh/x", "", {}).status, 404);
  EXPECT_EQ(Send("GET", url + "/orv/apis/fresh").status, 404);

  // With block=true the answer comes once the reload is done, so the next request can be checked
  // at once, without polling.
  auto reload = Send("GET", url + "/orv/reload?block=true");
  EXPECT_EQ(reload.body, "{\"status\":\"ok\",\"message\":\"\"}\n");
  EXPECT_EQ(Send("GET", url + "/fresh/x", "", {}).status, 200);
  EXPECT_EQ(record::ParseJsonOrThrow(Send("GET", url + "/orv/apis/fresh").body)["api_id"], "fresh");

  // Removal takes the same two steps as adding: delete the definition, then reload, after which
  // the route is gone.
  ASSERT_EQ(Send("DELETE", url + "/orv/apis/fresh").status, 200);
  ASSERT_EQ(Send("GET", url + "/orv/reload?block=true").status, 200);
  EXPECT_EQ(Send("GET", url + "/fresh/x", "", {}).status, 404);
}

TEST_F(ControlApiHost, CertificatesMadeWithOpenssl) {
  auto host = Start();
  std::string made = dir_.path() + "/made";
  // Option -nodes leaves the private key unencrypted, so openssl does not stop to ask for a
  // passphrase. Only the certificate file is uploaded below, not the key.
  auto run = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:P-256", "-nodes", "-keyout", made + ".key", "-out",
                         made + ".pem", "-days", "2", "-subj", "/CN=control-client"});
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(made + ".pem");
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string url = host->url() + "/orv/certs";
  // An empty store lists as null, not as an empty array; the test pins the exact text.
  EXPECT_EQ(Send("GET", url).body, "{\"certs\":null}\n");
  auto added = Send("POST", url, pem);
  ASSERT_EQ(added.status, 200) << added.body;
  std::string id = record::ParseJsonOrThrow(added.body)["id"];
  // The same certificate a second time is refused with 403 instead of being stored again or given
  // a new id.
  EXPECT_EQ(Send("POST", url, pem).status, 403);
  EXPECT_EQ(record::ParseJsonOrThrow(Send("GET", url + "/" + id).body)["subject"]["CommonName"],
            "control-client");
  EXPECT_EQ(record::ParseJsonOrThrow(Send("DELETE", url + "/" + id).body)["message"], "removed");
  EXPECT_EQ(Send("GET", url + "/" + id).status, 404);
}

TEST_F(ControlApiHost, LivenessReportsOnTheMainPort) {
  auto host = Start();
  // Sent without the secret: the liveness route answers anyone, but only for the methods it takes,
  // so the POST below gets 405.
  auto live = Send("GET", host->url() + "/hello", "", {});
  EXPECT_EQ(live.body, "{\"status\":\"pass\",\"version\":\"v3.0.1\",\"description\":\"Orv GW\"}\n");
  auto post = Send("POST", host->url() + "/hello", "", {});
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "{\"status\":\"error\",\"message\":\"Method Not Allowed\"}\n");
}

// Input that is not what a route takes is answered with its status and stores nothing.
TEST_F(ControlApiHost, BadInputStoresNothing) {
  // The API is first loaded as keyless; its file is then overwritten with an OAuth definition, and
  // the blocking reload makes that one live before a client is created for it.
  WriteApi("oa", "o1", "/oa/");
  auto host = Start();
  std::string url = host->url() + "/orv";
  Json oauth_api = {{"api_id", "oa"},
                    {"org_id", "o1"},
                    {"name", "oa"},
                    {"use_oauth2", true},
                    {"proxy", {{"listen_path", "/oa/"}}}};
  std::ofstream(dir_.path() + "/apps/oa.json", std::ios::trunc) << record::DumpJson(oauth_api);
  ASSERT_EQ(Send("GET", url + "/reload?block=true").status, 200);
  // Client c1 gives the OAuth cases something to address. It is created before the counts below
  // are taken, so its own records are part of the baseline.
  ASSERT_EQ(Send("POST", url + "/oauth/clients/create",
                 R"({"api_id":"oa","client_id":"c1","secret":"s1","redirect_uri":"http://r"})")
                .status,
            200);
  // Number of Redis keys and of definition files before the bad requests. Both are compared again
  // after the loop, so a case that adds a key or a file fails the test.
  std::string keys_before = redis_.Cli({"DBSIZE"});
  auto files_before = std::distance(std::filesystem::directory_iterator(dir_.path() + "/apps"),
                                    std::filesystem::directory_iterator());
  // Repeats the secret because this list replaces the default headers of Send.
  const std::vector<platform::curl::Header> form = {
      {"X-Orv-Authorization", kSecret}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // The cases cover text that is not JSON, JSON of the wrong type ("rate":"fast"), a bad percent
  // escape (%zz) and a semicolon as form separator. An api_id becomes a file name, as "fresh" gave
  // apps/fresh.json, so ids holding a slash are refused.
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    bool as_form;
    int status;
    std::string message;  // empty: the body is not checked
  } cases[] = {
      {"POST", "/keys/k1", "not json", false, 400, "Request malformed"},
      {"POST", "/keys/k1", R"({"org_id":"o1","rate":"fast"})", false, 400, "Request malformed"},
      {"PUT", "/keys/o1k1", R"([1,2])", false, 400, "Request malformed"},
      {"POST", "/keys/create", "{", false, 500, "Unmarshalling failed"},
      {"POST", "/keys/preview", "nope", false, 500, "Unmarshalling failed"},
      {"POST", "/org/keys/o1", "nope", false, 400, "Request malformed"},
      {"POST", "/keys/policy/h1", R"({"apply_policies":3})", false, 400,
       "Couldn't decode instruction"},
      {"POST", "/apis", R"({"api_id":"x/../../escape"})", false, 400, "Request malformed"},
      {"POST", "/apis", R"({"api_id":"a/b"})", false, 400, "Request malformed"},
      {"POST", "/apis", "[]", false, 400, "Request malformed"},
      {"POST", "/oauth/clients/create", "nope", false, 500, "Unmarshalling failed"},
      {"PUT", "/oauth/clients/oa/c1", "nope", false, 500, "Unmarshalling failed"},
      {"POST", "/oauth/revoke", "token=%zz&client_id=c1", true, 400,
       "cannot parse form. Form malformed"},
      {"POST", "/oauth/revoke_all", "client_id=c1;client_secret=s1", true, 400,
       "cannot parse form. Form malformed"},
      {"POST", "/oauth/revoke_all", "client_id=c1&client_secret=wrong", true, 200,
       "tokens revoked successfully"},
      {"GET", "/oauth/clients/oa/c1/tokens?page=abc", "", false, 200, ""},
      {"GET", "/oauth/clients/oa/c1/tokens?page=0", "", false, 200, ""},
      {"GET", "/oauth/clients/oa/c1/tokens?page=-3", "", false, 200, ""},
      {"POST", "/certs", "-----BEGIN CERTIFICATE-----\nnope\n-----END CERTIFICATE-----\n", false,
       403, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = c.as_form ? Send(c.method, url + c.path, c.body, form)
                       : Send(c.method, url + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Parsing throws on anything but JSON, so even the cases whose message is not compared must
    // have a JSON body.
    Json reply = record::ParseJsonOrThrow(r.body);
    if (!c.message.empty()) {
      EXPECT_EQ(reply["message"], c.message);
    }
    // Page numbers that are not positive integers (abc, 0, -3) are not errors: they fall back to
    // page 1. With no tokens issued the list is an empty array, not null.
    if (c.path.find("page=") != std::string::npos) {
      EXPECT_EQ(reply["Pagination"]["page_num"], 1);
      EXPECT_EQ(reply["Tokens"], Json::array());
    }
  }
  EXPECT_EQ(redis_.Cli({"DBSIZE"}), keys_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() + "/apps"),
                          std::filesystem::directory_iterator()),
            files_before);
}

// Mutual TLS for the control API over the wire: the front asks each client for a certificate,
// and the guard lets only a listed one through, after the secret.
TEST_F(ControlApiHost, ClientCertificatesOverTheWire) {
  // Makes a self-signed certificate and returns its path without extension; callers append .pem or
  // .key. The check is an EXPECT because gtest's ASSERT macros return without a value and cannot
  // be used in a function that returns one.
  auto make_client = [&](const std::string& name) {
    std::string base = dir_.path() + "/" + name;
    auto run = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:P-256", "-nodes", "-keyout", base + ".key", "-out",
                           base + ".pem", "-days", "2", "-subj", "/CN=" + name});
    EXPECT_EQ(run.status, 0) << run.output;
    return base;
  };
  std::string listed = make_client("listed-client");
  std::string stranger = make_client("stranger-client");
  std::string id;
  {
    // A first node without TLS takes the certificate, since its id must be known before the
    // configuration can list it. That node ends with this block; the second one uses the same
    // Redis and directory.
    auto plain = Start();
    std::ifstream in(listed + ".pem");
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto added = Send("POST", plain->url() + "/orv/certs", pem);
    ASSERT_EQ(added.status, 200) << added.body;
    id = record::ParseJsonOrThrow(added.body)["id"];
  }
  TlsFiles server = MakeTestCertificates(dir_.path());
  conf_["http_server_options"] = {
      {"use_ssl", true},
      {"certificates", {{{"cert_file", server.server_cert}, {"key_file", server.server_key}}}}};
  conf_["security"] = {{"control_api_use_mutual_tls", true},
                       {"certificates", {{"control_api", {id}}}}};
  auto host = Start();
  // The client names the host: a hello without a name would be the control API's own (its
  // control_api_hostname is empty) and need the certificate at the handshake already.
  const std::string port = std::to_string(host->port());
  std::string base = "https://localhost:" + port;
  // (status, body) of a curl call with the client certificate `client` (none when empty).
  auto call = [&](const std::string& path, const std::string& client, const std::string& secret) {
    std::vector<std::string> argv = {"curl", "-s", "--cacert", server.ca_cert,
                                     "--resolve", "localhost:" + port + ":127.0.0.1",
                                     "-w", "\n%{http_code}", "-H", "X-Orv-Authorization: " + secret};
    if (!client.empty()) {
      argv.insert(argv.end(), {"--cert", client + ".pem", "--key", client + ".key"});
    }
    argv.push_back(base + path);
    auto run = RunProgram(argv);
    // Without -f curl exits with 0 even for a 403, so a nonzero status here means that no HTTP
    // exchange took place.
    EXPECT_EQ(run.status, 0) << run.output;
    // The last newline is the one -w added. For the output "{...}\n\n200" the status is "200" and
    // the body keeps its own final newline.
    auto cut = run.output.rfind('\n');
    return std::make_pair(run.output.substr(cut + 1), run.output.substr(0, cut));
  };
  auto message_of = [](const std::string& body) {
    return record::ParseJsonOrThrow(body)["message"];
  };

  auto passed = call("/orv/certs/" + id, listed, kSecret);
  EXPECT_EQ(passed.first, "200") << passed.second;
  EXPECT_EQ(record::ParseJsonOrThrow(passed.second)["subject"]["CommonName"], "listed-client");

  // The stranger completes the handshake and is refused only by an HTTP reply. The message carries
  // the certificate's SHA-256 digest: 32 bytes, hence 64 hex digits.
  auto unlisted = call("/orv/certs/" + id, stranger, kSecret);
  EXPECT_EQ(unlisted.first, "403");
  EXPECT_TRUE(std::regex_match(std::string(message_of(unlisted.second)),
                               std::regex("Certificate with SHA256 [0-9a-f]{64} not allowed")))
      << unlisted.second;

  auto without = call("/orv/certs/" + id, "", kSecret);
  EXPECT_EQ(without.first, "403");
  EXPECT_EQ(message_of(without.second), "Client TLS certificate is required");

  // A listed certificate does not replace the secret: both are needed, and the message is that of
  // a bad secret.
  auto wrong_secret = call("/orv/certs/" + id, listed, "not-the-secret");
  EXPECT_EQ(wrong_secret.first, "403");
  EXPECT_EQ(message_of(wrong_secret.second), kInvalidSecretText);

  // The APIs on the same TLS port ask nothing of the client's certificate.
  auto api = call("/a1/x", "", "");
  EXPECT_EQ(api.first, "200") << api.second;

  // A client that names no host is the control API's: refused at the handshake without the
  // listed certificate.
  auto nameless = RunProgram({"curl", "-s", "--cacert", server.ca_cert, "--cert",
                              stranger + ".pem", "--key", stranger + ".key",
                              "https://127.0.0.1:" + port + "/orv/certs/" + id});
  EXPECT_NE(nameless.status, 0) << nameless.output;
}

// The trace endpoint runs one request through a chain built from the definition sent; the node
// goes on serving its own APIs and never learns of the traced one.
class TraceOnHost : public ControlApiHost {
 protected:
  // A definition much like WriteApi's, but it travels in the request body and is not written to
  // the apps directory. The target is a parameter so that a test can point it at a closed port.
  Json Spec(const std::string& id, const std::string& target) {
    return {{"api_id", id},
            {"org_id", "o1"},
            {"name", id},
            {"use_keyless", true},
            {"auth", {{"auth_header_name", "Authorization"}}},
            {"proxy", {{"listen_path", "/" + id + "/"}, {"target_url", target}}},
            {"version_data",
             {{"not_versioned", true}, {"versions", {{"Default", {{"name", "Default"}}}}}}}};
  }
  // The request half of a trace call. In headers each name maps to a list of values, so one header
  // can be sent several times.
  static Json Traced(const std::string& method, const std::string& path, Json headers = Json::object(),
                     const std::string& body = "") {
    return {{"method", method}, {"path", path}, {"body", body}, {"headers", std::move(headers)}};
  }
};

TEST_F(TraceOnHost, RunsTheRequestThroughAPrivateChain) {
  auto host = Start();
  std::string url = host->url() + "/orv/debug";
  int hits = upstream_.hits();
  Json body = {{"spec", Spec("tr", upstream_.url())},
               {"request", Traced("POST", "/tr/x?q=1", {{"x-custom", {"v1", "v2"}}}, "hello")}};
  auto traced = Send("POST", url, record::DumpJson(body));
  ASSERT_EQ(traced.status, 200) << traced.body;
  Json reply = record::ParseJsonOrThrow(traced.body);
  EXPECT_EQ(reply["message"], "ok");
  std::string dump = reply["response"];
  // The dump holds the request as text and then the response, each under its own heading. The
  // header sent as x-custom appears as X-Custom, with one line for each of its two values.
  EXPECT_TRUE(dump.starts_with("====== Request ======\nPOST /tr/x?q=1 HTTP/1.1\r\n")) << dump;
  EXPECT_NE(dump.find("X-Custom: v1\r\nX-Custom: v2\r\n"), std::string::npos) << dump;
  auto response_at = dump.find("\n====== Response ======\nHTTP/1.1 200 OK\r\n");
  ASSERT_NE(response_at, std::string::npos) << dump;
  // The search starts at the response heading, so the blank line ending the request's headers is
  // skipped. Adding 4 steps over "\r\n\r\n" to the first byte of the body.
  Json echoed = record::ParseJsonOrThrow(dump.substr(dump.find("\r\n\r\n", response_at) + 4));
  EXPECT_EQ(echoed["api_id"], "tr");
  EXPECT_EQ(echoed["target"], "/tr/x?q=1");
  EXPECT_EQ(echoed["body"], "hello");
  // The trace is no simulation: it sends exactly one real request to the upstream.
  EXPECT_EQ(upstream_.hits(), hits + 1);
  EXPECT_NE(std::string(reply["logs"]).find("\"msg\":\"API Loaded\""), std::string::npos)
      << reply["logs"];

  // Nothing of the trace stays on the node: its API is not served, the node's own still is.
  EXPECT_EQ(Send("GET", host->url() + "/tr/x", "", {}).status, 404);
  EXPECT_EQ(record::ParseJsonOrThrow(Send("GET", host->url() + "/a1/x", "", {}).body)["api_id"],
            "a1");
  EXPECT_EQ(Send("GET", host->url() + "/orv/apis/tr").status, 404);
}

TEST_F(TraceOnHost, AnUnreachableUpstreamIsTheChainsErrorReply) {
  auto host = Start();
  // Nothing listens on this port, so the connection is refused at once and no timeout has to run
  // out.
  int closed_port = FreeLoopbackPort();
  Json body = {{"spec", Spec("down", "http://127.0.0.1:" + std::to_string(closed_port) + "/")},
               {"request", Traced("GET", "/down/x")}};
  auto traced = Send("POST", host->url() + "/orv/debug", record::DumpJson(body));
  // The trace itself succeeded, so the endpoint answers 200 and "ok"; the upstream's failure
  // appears only as the 500 inside the dump.
  ASSERT_EQ(traced.status, 200) << traced.body;
  Json reply = record::ParseJsonOrThrow(traced.body);
  EXPECT_EQ(reply["message"], "ok");
  std::string dump = reply["response"];
  EXPECT_NE(dump.find("\n====== Response ======\nHTTP/1.1 500 Internal Server Error\r\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("There was a problem proxying the request"), std::string::npos) << dump;
  // The chain's build logs into the trace's own logger, debug lines included.
  std::string logs = reply["logs"];
  EXPECT_NE(logs.find("\"level\":\"debug\""), std::string::npos) << logs;
  EXPECT_NE(logs.find("\"api_id\":\"down\""), std::string::npos) << logs;
}

// An answer streamed by the upstream is gathered whole into the dump, up to a limit past which
// the trace stops reading it.
TEST_F(TraceOnHost, AStreamedAnswerIsGathered) {
  auto host = Start();
  // Returns the dump from the response heading on, so the request part does not count towards the
  // sizes measured below.
  auto dump_of = [&](const std::string& path) {
    Json body = {{"spec", Spec("tr", upstream_.url())}, {"request", Traced("GET", path)}};
    auto traced = Send("POST", host->url() + "/orv/debug", record::DumpJson(body));
    EXPECT_EQ(traced.status, 200) << traced.body;
    std::string dump = record::ParseJsonOrThrow(traced.body)["response"];
    return dump.substr(dump.find("====== Response ======"));
  };
  // 200,000 bytes stay under the limit, so the body must come back complete, directly after the
  // header block.
  std::string whole = dump_of("/tr/x?stream=200000");
  EXPECT_TRUE(whole.starts_with("====== Response ======\nHTTP/1.1 200 OK\r\n")) << whole.substr(0, 200);
  EXPECT_TRUE(whole.ends_with("\r\n\r\n" + std::string(200000, 'x')));
  std::string cut = dump_of("/tr/x?stream=8000000");
  auto body_at = cut.find("\r\n\r\n") + 4;
  // Of 8,000,000 bytes asked for, at most 1 << 20 = 1,048,576 may be kept. The lower bound of 512
  // << 10 = 524,288 makes sure that the answer was cut and not dropped.
  EXPECT_LE(cut.size() - body_at, std::size_t{1} << 20);
  EXPECT_GT(cut.size() - body_at, std::size_t{512} << 10);
}

TEST_F(TraceOnHost, RefusesWhatCannotBeTraced) {
  auto host = Start();
  std::string url = host->url() + "/orv/debug";
  Json good_spec = Spec("tr", upstream_.url() + "/tr/");
  // Json copies by value, so each bad definition below differs from the good one in a single
  // respect and leaves good_spec unchanged.
  Json no_listen_path = good_spec;
  no_listen_path["proxy"]["listen_path"] = "";
  // Definitions a load would not serve: a path pattern that does not compile, a response
  // processor this build lacks.
  Json bad_pattern = good_spec;
  // The bad pattern sits in the extended paths, so these are switched on for the version.
  // "/admin[(" opens a bracket it never closes and cannot compile.
  bad_pattern["version_data"]["versions"]["Default"]["use_extended_paths"] = true;
  bad_pattern["version_data"]["versions"]["Default"]["extended_paths"] = {
      {"black_list", {{{"path", "/admin[("}}}}};
  Json unknown_processor = good_spec;
  unknown_processor["response_processors"] = {{{"name", "no_such_processor"}}};
  // Most refusals are 400; the path with a line feed is the one that gives 500. A definition that
  // cannot be loaded is answered with a bare "error", and the reason is in the logs.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"not json", 400, "Request malformed"},
      {"[1]", 400, "Request malformed"},
      {R"({"spec":null,"request":null})", 400, "Spec field is missing"},
      {record::DumpJson(Json{{"request", Traced("GET", "/tr/")}}), 400, "Spec field is missing"},
      {record::DumpJson(Json{{"spec", good_spec}}), 400, "Request field is missing"},
      {record::DumpJson(Json{{"spec", good_spec}, {"request", {{"method", 5}}}}), 400,
       "Request malformed"},
      {record::DumpJson(Json{{"spec", no_listen_path}, {"request", Traced("GET", "/tr/")}}), 400,
       "error"},
      {record::DumpJson(Json{{"spec", good_spec}, {"request", Traced("GET", "/tr/\n")}}), 500,
       "Unexpected failure: invalid control character in URL"},
      {record::DumpJson(Json{{"spec", bad_pattern}, {"request", Traced("GET", "/tr/")}}), 400,
       "error"},
      {record::DumpJson(Json{{"spec", unknown_processor}, {"request", Traced("GET", "/tr/")}}),
       400, "error"},
  };
  int hits = upstream_.hits();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Send("POST", url, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(record::ParseJsonOrThrow(r.body)["message"], c.message);
  }
  // Index 6 is the definition with the empty listen path. The index counts from the top of the
  // table, so a case inserted before it means changing this number.
  auto failed = Send("POST", url, cases[6].body);
  EXPECT_NE(std::string(record::ParseJsonOrThrow(failed.body)["logs"]).find("Listen path is empty"),
            std::string::npos)
      << failed.body;
  // Covers the loop and the extra call alike: none of the refused traces got as far as the
  // upstream.
  EXPECT_EQ(upstream_.hits(), hits);
}

}  // namespace
}  // namespace orv::test_support
