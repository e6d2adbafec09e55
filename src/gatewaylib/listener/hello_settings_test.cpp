/*
 * Checks which TLS settings a client hello gets. The merge of client-certificate policies is
 * tested first as plain functions; then HelloSettings runs over a fixture that writes freshly made
 * certificates to a directory and supplies a World built from JSON. The tests call For with a
 * name, port and role, and look at the certificate pair, the policy, the pointer returned or the
 * Builds count. The world is read through a lambda, so a test can swap it under a living
 * HelloSettings. The last test passes through ListenerTlsOptions for the cipher names.
 */
#include "gatewaylib/listener/hello_settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gatewaylib/listener/tls_options.hpp"
#include "tests/support/gatewaylib/definition_from_json.hpp"
#include "tests/support/test_pki.hpp"

namespace orv::gatewaylib::listener {
namespace {

namespace fs = std::filesystem;
namespace pki = test_support::pki;
using platform::http::ClientCertificatePolicy;

// An empty `domain` makes an API without one, whose policy serves as the fall-back for names no
// domain matches. The two flags are independent: `mtls` demands a certificate on the connection,
// `certificate_auth` takes one as the API's key.
apidef::APIDefinition Api(const std::string& domain, bool mtls, bool certificate_auth = false) {
  return test_support::DefinitionFromJson(
      {{"domain", domain},
       {"use_mutual_tls_auth", mtls},
       {"auth", {{"use_certificate", certificate_auth}}}});
}

// The pairs of rows with the same APIs in reverse order show that the merge must not depend on
// which API comes first. The last rows separate a domain that is known and wants nothing ("a",
// none) from a name that is unknown ("other", which takes the policy under "").
TEST(DomainPolicies, MergeOverTheApisOfEachDomain) {
  struct Case {
    const char* name;
    std::vector<apidef::APIDefinition> apis;
    const char* asked;
    ClientCertificatePolicy want;
  } cases[] = {
      {"only mutual TLS APIs: required", {Api("a", true), Api("a", true)}, "a",
       ClientCertificatePolicy::kRequireAndVerify},
      {"mutual TLS beside a plain API: asked", {Api("a", true), Api("a", false)}, "a",
       ClientCertificatePolicy::kRequest},
      {"plain API beside mutual TLS: asked", {Api("a", false), Api("a", true)}, "a",
       ClientCertificatePolicy::kRequest},
      {"certificate as key: asked", {Api("a", false, true)}, "a",
       ClientCertificatePolicy::kRequest},
      {"certificate as key keeps required", {Api("a", true), Api("a", false, true)}, "a",
       ClientCertificatePolicy::kRequireAndVerify},
      {"one plain API: none, no fall-back to the APIs without domain",
       {Api("", true), Api("a", false)}, "a", ClientCertificatePolicy::kNone},
      {"two plain APIs: asked", {Api("a", false), Api("a", false)}, "a",
       ClientCertificatePolicy::kRequest},
      {"unknown name: the APIs without domain", {Api("", true), Api("a", false)}, "other",
       ClientCertificatePolicy::kRequireAndVerify},
      {"no API at all", {}, "a", ClientCertificatePolicy::kNone},
  };
  for (const auto& c : cases) {
    std::vector<const apidef::APIDefinition*> apis;
    // DomainPolicies takes pointers; these point into the case's own vector, which outlives the
    // call.
    for (const auto& api : c.apis) apis.push_back(&api);
    EXPECT_EQ(PolicyFor(DomainPolicies(apis), c.asked), c.want) << c.name;
  }
}

class HelloSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("orv-hello-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  // Tests of one process share the same path, so removing it here lets the next one start with an
  // empty directory.
  void TearDown() override { fs::remove_all(dir_); }
  // A certificate and its key in one file (an id a manager with file ids reads), or in two.
  std::string WriteItem(const std::string& name, const pki::CertSpec& spec) {
    auto key = pki::NewEcKey();
    // The certificate is made for the key just created, so the files written below form a matching
    // pair.
    auto cert = pki::NewCertificate(spec, key.get());
    // Each stream is a temporary closed at the end of its statement, so the files are complete
    // before HelloSettings reads them.
    std::ofstream(dir_ / (name + ".pem")) << pki::CertificatePem(cert.get())
                                           << pki::Pkcs8Pem(key.get());
    std::ofstream(dir_ / (name + ".crt")) << pki::CertificatePem(cert.get());
    std::ofstream(dir_ / (name + ".key")) << pki::Pkcs8Pem(key.get());
    // The path comes back without an extension: the caller appends ".pem" for the joined file, or
    // ".crt" and ".key" for the pair.
    return (dir_ / name).string();
  }
  // Puts a new World in place instead of changing the old one, as a reload would; a holder of the
  // earlier pointer keeps what it had.
  void SetWorld(std::vector<record::Json> definitions) {
    auto world = std::make_shared<loader::World>();
    for (const auto& d : definitions) {
      world->apis.push_back(
          {std::make_shared<apidef::APIDefinition>(test_support::DefinitionFromJson(d)), nullptr});
    }
    world_ = world;
  }
  // HelloSettings holds a mutex and cannot be moved; returning the constructor call itself builds
  // it directly in the caller's variable.
  HelloSettings Make(const config::Config& conf) {
    // The lambda reads `world_` at each call, so a SetWorld after Make is seen by the next
    // settings built. It captures the fixture, which must outlive the result.
    return HelloSettings(conf, [this] { return world_; },
                         certs::NewCertificateManager({.file_ids = true}));
  }

  fs::path dir_;
  // Starts as an empty world, not null, for tests that never call SetWorld.
  std::shared_ptr<const loader::World> world_ = std::make_shared<loader::World>();
};

TEST_F(HelloSettingsTest, CertificatesFromFilesTheManagerAndApisByName) {
  config::Config conf;
  std::string file = WriteItem("file", {.common_name = "file.test"});
  std::string renamed = WriteItem("renamed", {.common_name = "own-name.test"});
  std::string managed = WriteItem("managed", {.common_name = "managed.test"});
  std::string api = WriteItem("api", {.common_name = "api cert", .dns_names = {"*.api.test"}});
  // The first entry has no domain name and is found by its common name, the second answers to both
  // names, and the third names a key file that does not exist: it must be skipped without taking
  // the others with it.
  conf.HttpServerOptions.Certificates = {{"", file + ".crt", file + ".key"},
                                         {"chosen.test", renamed + ".crt", renamed + ".key"},
                                         {"x", file + ".crt", dir_.string() + "/missing.key"}};
  conf.HttpServerOptions.SSLCertificates = {managed + ".pem"};
  SetWorld({{{"api_id", "a"}, {"certificates", {api + ".pem"}}}});
  auto hello = Make(conf);
  // "x.api.test" is matched by the wildcard "*.api.test". "unknown.test" matches nothing and the
  // empty name has no ServerName to go by, so both get the first certificate.
  struct Case {
    const char* name;
    const char* cn;
  } cases[] = {{"file.test", "file.test"},        {"chosen.test", "own-name.test"},
               {"own-name.test", "own-name.test"}, {"managed.test", "managed.test"},
               {"x.api.test", "api cert"},         {"unknown.test", "file.test"},
               {"", "file.test"}};
  for (const auto& c : cases) {
    auto settings = hello.For(c.name, 443, ListenerRole::kApis);
    // Stops the test here, since the next line would dereference null.
    ASSERT_NE(settings, nullptr) << c.name;
    EXPECT_EQ(settings->PairFor(c.name).CommonName(), c.cn) << c.name;
  }
}

TEST_F(HelloSettingsTest, AHelloWithoutANameGetsTheCertificateOfTheServerName) {
  config::Config conf;
  std::string file = WriteItem("first", {.common_name = "first.test"});
  std::string api = WriteItem("own", {.common_name = "own cert", .dns_names = {"*.own.test"}});
  conf.HttpServerOptions.Certificates = {{"", file + ".crt", file + ".key"}};
  // "gw.own.test" falls under the API certificate's "*.own.test", so a hello without a name gets
  // that one although the file's certificate comes first. A name that is sent but unknown still
  // gets the first.
  conf.HttpServerOptions.ServerName = "gw.own.test";
  SetWorld({{{"api_id", "a"}, {"certificates", {api + ".pem"}}}});
  auto hello = Make(conf);
  struct Case {
    const char* name;
    const char* cn;
  } cases[] = {{"", "own cert"}, {"first.test", "first.test"}, {"unknown.test", "first.test"}};
  for (const auto& c : cases) {
    auto settings = hello.For(c.name, 443, ListenerRole::kApis);
    ASSERT_NE(settings, nullptr) << c.name;
    EXPECT_EQ(settings->PairFor(c.name).CommonName(), c.cn) << c.name;
  }
  // A server name no certificate is for leaves the first one answering.
  conf.HttpServerOptions.ServerName = "nowhere.test";
  // The earlier object took its own copy of the configuration, so the changed ServerName needs a
  // new one.
  auto other = Make(conf);
  EXPECT_EQ(other.For("", 443, ListenerRole::kApis)->PairFor("").CommonName(), "first.test");
}

TEST_F(HelloSettingsTest, ControlApiMutualTlsByPortAndByName) {
  config::Config conf;
  conf.Security.ControlAPIUseMutualTLS = true;
  conf.ControlAPIHostname = "control.test";
  // A single API that wants no certificate: by itself it yields kNone, so a stricter result below
  // comes from the control API's rules.
  SetWorld({{{"api_id", "a"}, {"domain", "api.test"}}});
  auto hello = Make(conf);
  struct Case {
    const char* name;
    ListenerRole role;
    ClientCertificatePolicy want;
  } cases[] = {
      {"api.test", ListenerRole::kControl, ClientCertificatePolicy::kRequireAndVerify},
      {"control.test", ListenerRole::kApis, ClientCertificatePolicy::kRequireAndVerify},
      {"api.test", ListenerRole::kApis, ClientCertificatePolicy::kNone},
      // Where the control API shares the port, another name is still asked for a certificate
      // that its guard then requires.
      {"api.test", ListenerRole::kSharesControl, ClientCertificatePolicy::kRequest},
  };
  int port = 8080;  // a port has one role: each case is a listener of its own
  for (const auto& c : cases) {
    // "api.test" comes up under three roles. On a shared port the later cases would be answered
    // from the settings kept for the first, so the ports run from 8081 to 8084.
    auto settings = hello.For(c.name, ++port, c.role);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->Policy(), c.want) << c.name << " " << static_cast<int>(c.role);
  }
}

TEST_F(HelloSettingsTest, SettingsAreKeptPerNameAndPortUntilFlushed) {
  config::Config conf;
  SetWorld({{{"api_id", "a"}, {"domain", "1"}, {"use_mutual_tls_auth", true}}});
  auto hello = Make(conf);
  auto first = hello.For("1", 23, ListenerRole::kApis);
  // The same pointer, not merely equal settings, shows that the answer came from the cache.
  EXPECT_EQ(hello.For("1", 23, ListenerRole::kApis), first);
  EXPECT_EQ(hello.Builds(), 1u);
  // Name "12" on port 3 and name "1" on port 23 are different hellos.
  auto other = hello.For("12", 3, ListenerRole::kApis);
  // Joined without a separator both would give the key "123", and the second hello would get the
  // first one's settings.
  EXPECT_EQ(hello.Builds(), 2u);
  EXPECT_EQ(first->Policy(), ClientCertificatePolicy::kRequireAndVerify);
  EXPECT_EQ(other->Policy(), ClientCertificatePolicy::kNone);
  // A reload flushes: the next hello sees the APIs anew.
  SetWorld({{{"api_id", "a"}, {"domain", "1"}}});
  // The swapped world alone changes nothing: until the flush the kept settings, still requiring a
  // certificate, are returned.
  EXPECT_EQ(hello.For("1", 23, ListenerRole::kApis), first);
  hello.Flush();
  EXPECT_EQ(hello.For("1", 23, ListenerRole::kApis)->Policy(), ClientCertificatePolicy::kNone);
  // Two builds before the flush and one after it; the repeated hellos added none.
  EXPECT_EQ(hello.Builds(), 3u);
}

TEST_F(HelloSettingsTest, CipherNamesAreMappedAndUnknownNamesRefused) {
  config::Config conf;
  auto hello = Make(conf);
  // Set after `hello` was made: the ciphers are taken from the configuration given to
  // ListenerTlsOptions.
  conf.HttpServerOptions.Ciphers = {"TLS_RSA_WITH_AES_128_GCM_SHA256",
                                    "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"};
  auto options = ListenerTlsOptions(conf, hello, 443, ListenerRole::kApis);
  ASSERT_TRUE(options) << options.error().message;
  // The standard numbers of the two suites, in the configured order.
  EXPECT_EQ(options->cipher_suites, (std::vector<std::uint16_t>{0x009C, 0xC030}));
  // One unknown name refuses the whole list, though the two before it are good, and the message
  // says which name it was.
  conf.HttpServerOptions.Ciphers.push_back("TLS_RSA_WITH_AES_128_GCM_SHA257");
  auto refused = ListenerTlsOptions(conf, hello, 443, ListenerRole::kApis);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "ssl_ciphers: unknown cipher suite TLS_RSA_WITH_AES_128_GCM_SHA257");
}

}  // namespace
}  // namespace orv::gatewaylib::listener
