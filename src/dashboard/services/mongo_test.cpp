#include "dashboard/services/mongo.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "tests/support/mongo_standin.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::dashboard::services {
namespace {

namespace fs = std::filesystem;
namespace ds = platform::docstore;

// Lines the shared logger writes while it lives.
class LogCapture {
 public:
  LogCapture() {
    orv::log::Get().SetSink([this](std::string_view line) { text_ += line; }, false);
  }
  // The sink holds a pointer to this object, so it has to be replaced before text_ goes. What
  // takes its place is a plain stderr writer, not whatever sink was set before.
  ~LogCapture() {
    orv::log::Get().SetSink(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }, false);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Starts from a default Config, so that settings left by an earlier test, such as MongoUseSSL or a
// certificate path, don't carry over.
void UseUrl(const std::string& url) {
  config::SetGlobal([&](config::Config& c) {
    c = config::Config{};
    c.MongoURL = url;
  });
}

TEST(VersionIsGreaterOrEqual, ComparesUpToTheShorterList) {
  struct Case {
    std::vector<int> a, b;
    bool want;
  };
  // {3, 2, 11, 0} against {3, 4}: the first parts tie, then 2 < 4 answers false. Against {3, 2}
  // both compared parts tie and 11 and 0 are not looked at, so true. {10, 0} shows that parts
  // compare as numbers: as text, "10" would sort before "3".
  const Case cases[] = {{{3, 2, 11, 0}, {3, 2}, true},  {{3, 2, 11, 0}, {3, 4}, false},
                        {{3, 4, 0, 0}, {3, 4}, true},   {{4, 0, 0, 0}, {3, 4}, true},
                        {{2, 6, 12, 0}, {3, 2}, false}, {{10, 0}, {3, 4}, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(VersionIsGreaterOrEqual(c.a, c.b), c.want) << c.a[0] << "." << c.a[1];
  }
}

TEST(CapabilityProbes, FollowTheServerVersionAndKind) {
  struct Case {
    const char* version;
    bool restricted;
    bool collations, find;
  };
  // 3.2.11 lies between the two thresholds, 3.2 for find and 3.4 for collations, so only find
  // holds. In the last row the restricted kind takes collations away even at 4.4.0, while find
  // goes by the version alone.
  const Case cases[] = {{"3.2.11", false, false, true},
                        {"3.4.0", false, true, true},
                        {"4.0", false, true, true},
                        {"4.4.0", true, false, true}};
  for (const auto& c : cases) {
    std::string why;
    auto standin = test::MongoStandIn::Start({c.version, c.restricted}, &why);
    ASSERT_TRUE(standin) << why;
    // Connects past Mongo and the configuration, as the probes need no more than a session.
    auto client = ds::Connect(standin->Url("probe"), {});
    ASSERT_TRUE(client.has_value()) << client.error().message;
    EXPECT_EQ(SupportCollations(**client), c.collations) << c.version;
    EXPECT_EQ(SupportFindCommand(**client), c.find) << c.version;
  }
}

TEST(MongoConnect, ReadsTheServerKindAndTheDefaultDatabase) {
  std::string why;
  auto restricted = test::MongoStandIn::Start({"4.0", true}, &why);
  ASSERT_TRUE(restricted) << why;
  UseUrl(restricted->Url("dashboard"));
  Mongo m;
  ASSERT_TRUE(m.ConnectWithDefaultDatabase());
  EXPECT_EQ(m.DbType(), MongoType::kRestricted);
  EXPECT_EQ(m.DB()->name(), "dashboard");

  // Declared before the store that lives in it, so it is destroyed after the store has let go of
  // its files.
  test_support::TempDir dir;
  UseUrl("embedded:" + dir.path() + "/store");
  // Starts after the first connect above, so the line looked for below can only come from the
  // embedded store.
  LogCapture log;
  Mongo embedded;
  ASSERT_TRUE(embedded.Connect());
  EXPECT_EQ(embedded.DbType(), MongoType::kStandard);
  EXPECT_EQ(embedded.DB(), nullptr);  // Connect leaves db to its caller
  EXPECT_NE(log.text().find("Mongo connection established"), std::string::npos) << log.text();
}

TEST(MongoConnect, AnInvalidUrlIsLoggedAndReturned) {
  UseUrl("mongo://nowhere");
  LogCapture log;
  Mongo m;
  auto s = m.Connect();
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(log.text().find("Mongo URL is invalid: "), std::string::npos) << log.text();
}

TEST(MongoConnect, AClosedPortFailsAsAnUnreachableServer) {
  // The URL is well formed here, so the failure comes from the dial and not from reading the URL.
  UseUrl("mongodb://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()) + "/x");
  Mongo m;
  auto s = m.Connect();
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message.find("no reachable servers"), std::string::npos) << s.error().message;
}

TEST(HandleStoreError, ReconnectsOnlyOnLostConnections) {
  test_support::TempDir dir;
  UseUrl("embedded:" + dir.path() + "/store");
  ASSERT_TRUE(Store().ConnectWithDefaultDatabase());
  // Holding the snapshot keeps the old session alive, so a new one can't get the same address and
  // the pointer comparisons below are reliable.
  auto before = Store().Snapshot();

  HandleStoreError(nullptr);
  Error dup("E11000 duplicate key error collection: orv.orv_apis index: name_1",
            ErrorKind::kAlreadyExists);
  HandleStoreError(&dup);
  EXPECT_EQ(Store().Snapshot().session, before.session);
  // The kind decides, not the words: a document that ends early is no lost connection.
  Error truncated("unexpected EOF in the request body", ErrorKind::kInvalidArgument);
  HandleStoreError(&truncated);
  EXPECT_EQ(Store().Snapshot().session, before.session);

  LogCapture log;
  Error reset("read tcp 127.0.0.1:5000->127.0.0.1:27017: read: connection reset by peer",
              ErrorKind::kConnectionLost);
  // The configuration still names the embedded folder, so this reconnect succeeds. Both pointers
  // must change: a new session beside the old database would mix two connects.
  HandleStoreError(&reset);
  auto after = Store().Snapshot();
  EXPECT_NE(after.session, before.session);
  EXPECT_NE(after.db, before.db);
  EXPECT_NE(log.text().find("Attempting to reconnect"), std::string::npos);

  // A reconnect that fails keeps the previous session and database.
  UseUrl("mongo://broken");
  Error eof("EOF", ErrorKind::kConnectionLost);
  HandleStoreError(&eof);
  EXPECT_EQ(Store().Snapshot().session, after.session);
  EXPECT_EQ(Store().Snapshot().db, after.db);
  EXPECT_NE(log.text().find("Failure while connecting to mongo: "), std::string::npos)
      << log.text();
}

// ---- client certificate files ----------------------------------------------------------

class KeyFiles : public ::testing::Test {
 protected:
  // rsa1.pem is PKCS #1, rsa8.pem PKCS #8 and ec1.pem SEC 1; ec_with_params.pem has a parameter
  // block ahead of its key, and ed.pem is PKCS #8 around a key type that is not accepted. The
  // certificate comes last because it is signed with rsa8.pem.
  void SetUp() override {
    Run("openssl genrsa -traditional -out rsa1.pem 2048");
    Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa8.pem");
    Run("openssl ecparam -name prime256v1 -genkey -out ec_with_params.pem");
    Run("openssl ecparam -name prime256v1 -genkey -noout -out ec1.pem");
    Run("openssl genpkey -algorithm ed25519 -out ed.pem");
    Run("openssl req -x509 -new -key rsa8.pem -subj /CN=client -days 1 -out cert.pem");
  }
  // A failing command ends Run alone, so SetUp goes on with the next one; googletest then skips
  // the test body because of the recorded fatal failure.
  void Run(const std::string& cmd) {
    std::string full = "cd " + dir_.string() + " && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  std::string Join(const std::string& name, std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* p : parts) {
      std::ifstream in(dir_ / p);
      out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    auto path = (dir_ / name).string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is handed out.
    std::ofstream(path) << out;
    return path;
  }
  test_support::TempDir temp_;  // first: goes last
  // Needs temp_ to be constructed already, which the order of declaration ensures.
  const fs::path dir_{temp_.path()};
};

TEST_F(KeyFiles, AcceptsCertificatesAndKeysInAnyOrderAndEncoding) {
  struct Case {
    std::initializer_list<const char*> parts;
    const char* key_type;
  };
  // cert.pem belongs to rsa8.pem, so the rows with rsa1.pem and ec1.pem pair it with a foreign
  // key: loading is not expected to compare the two.
  const Case cases[] = {{{"cert.pem", "rsa8.pem"}, "RSA"},
                        {{"rsa1.pem", "cert.pem"}, "RSA"},
                        {{"cert.pem", "ec1.pem"}, "EC"},
                        {{"cert.pem", "rsa1.pem", "cert.pem"}, "RSA"}};
  int i = 0;
  for (const auto& c : cases) {
    auto path = Join("ok" + std::to_string(i++) + ".pem", c.parts);
    auto cert = LoadCertificateAndKeyFromFile(path);
    ASSERT_TRUE(cert.has_value()) << path << ": " << cert.error().message;
    EXPECT_EQ(cert->key.type, c.key_type);
    EXPECT_FALSE(cert->chain.empty());
  }
  EXPECT_EQ(LoadCertificateAndKeyFromFile(Join("two.pem", {"cert.pem", "cert.pem", "rsa8.pem"}))
                ->chain.size(),
            2u);
}

TEST_F(KeyFiles, RefusesBrokenFilesNamingThem) {
  struct Case {
    std::initializer_list<const char*> parts;
    std::string want;  // followed by the path in double quotes
  };
  // The first row differs from the accepted ec1.pem only by the parameter block that openssl
  // writes when -noout is left out. The last row has a readable wrapping but an Ed25519 key
  // inside.
  const Case cases[] = {
      {{"cert.pem", "ec_with_params.pem"}, "Failure reading private key from "},
      {{"rsa8.pem"}, "No certificate found in "},
      {{"cert.pem"}, "No private key found in "},
      {{"cert.pem", "ed.pem"}, "Failure reading private key from "},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto path = Join("bad" + std::to_string(i++) + ".pem", c.parts);
    auto cert = LoadCertificateAndKeyFromFile(path);
    ASSERT_FALSE(cert.has_value()) << path;
    // rfind from position 0 can match only at the very start, so this checks the prefix and leaves
    // open what follows the closing quote.
    EXPECT_EQ(cert.error().message.rfind(c.want + "\"" + path + "\"", 0), 0u)
        << cert.error().message;
  }
  auto ed = LoadCertificateAndKeyFromFile(Join("ed_only.pem", {"cert.pem", "ed.pem"}));
  EXPECT_NE(ed.error().message.find("Found unknown private key type in PKCS#8 wrapping"),
            std::string::npos)
      << ed.error().message;
  EXPECT_FALSE(LoadCertificateAndKeyFromFile((dir_ / "missing.pem").string()).has_value());
  EXPECT_EQ(ParsePrivateKey("not a key").error().message, "Failed to parse private key");
}

TEST_F(KeyFiles, AnUnreadableKeyFileFailsTheReconnectButNotTheProcess) {
  UseUrl("embedded:" + (dir_ / "store").string());
  ASSERT_TRUE(Store().ConnectWithDefaultDatabase());
  auto before = Store().Snapshot();
  config::SetGlobal([&](config::Config& c) {
    c.MongoURL = "mongodb://127.0.0.1:1/x";
    c.MongoUseSSL = true;
    c.MongoSSLPEMKeyfile = (dir_ / "missing.pem").string();
  });
  LogCapture log;
  Error eof("EOF", ErrorKind::kConnectionLost);
  // The log line expected below is about the key file, so that file has to be read before a dial
  // to port 1 can fail.
  HandleStoreError(&eof);
  EXPECT_EQ(Store().Snapshot().session, before.session);
  EXPECT_NE(log.text().find("Can't load mongo client certificate: "), std::string::npos)
      << log.text();
}

TEST(MongoAtStart, AnUnreadableCaFileEndsTheProcess) {
  // The child is a fresh run of this test alone, as the process-wide objects of earlier tests
  // (the event emitter's workers) have no threads in a forked one. It ends without running the
  // test's destructors, so the test makes nothing that would need them (no scratch folder).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config::SetGlobal([&](config::Config& c) {
    c.MongoURL = "mongodb://127.0.0.1:1/x";
    c.MongoUseSSL = true;
    c.MongoSSLCAFile = "/nonexistent/missing-ca.pem";
  });
  // The child runs the test from its top, so it sets the configuration above again before it
  // connects. The pattern is matched against what the child writes to stderr.
  EXPECT_EXIT((void)Mongo().Connect(), ::testing::ExitedWithCode(1),
              "Can't load mongo CA certificates: ");
}

}  // namespace
}  // namespace orv::dashboard::services
