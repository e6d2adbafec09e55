/*
 * Keeps the process's MongoDB connection and replaces it when it is lost. Dial turns the
 * configuration into a connected session, the connect methods publish that under mu_, and readers
 * take copies from there. HandleStoreError is the way back after an outage: it looks at the kind
 * of a failed request's error and calls Reconnect. The probes ask a server what it supports, and
 * the certificate functions check the client's PEM file before a TLS dial.
 */
#include "dashboard/services/mongo.hpp"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "config/global.hpp"
#include "lib/log/logger.hpp"
#include "platform/docstore/connect/connect.hpp"
#include "platform/files/files.hpp"

namespace orv::dashboard::services {

namespace docstore = platform::docstore;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
// Certificate files that cannot be read are reported with the C library's own wording.
constexpr auto kReason = platform::files::Reason::kAsSystem;

std::string HostList(const std::vector<std::string>& hosts) {
  std::string out = "[";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i) out += " ";
    out += hosts[i];
  }
  return out + "]";
}

// Any other value, the empty one included, gives the strong mode.
docstore::ReadMode ModeOf(const std::string& consistency) {
  if (consistency == "eventual") return docstore::ReadMode::kEventual;
  if (consistency == "monotonic") return docstore::ReadMode::kMonotonic;
  return docstore::ReadMode::kStrong;
}

// The "code" of the server's answer to "features", whatever the command's outcome.
std::int32_t FeaturesCode(docstore::Client& session) {
  auto reply = session.RunAdminCommand(docstore::Document{{"features", 1}});
  // A refused command still carries a code, and that code is what the callers compare, so a
  // failure is not passed on as an error.
  if (!reply) return docstore::CommandErrorCode(reply.error());
  const docstore::Value* code = reply->Get("code");
  // 0 stands for a reply without a numeric code.
  return code && code->IsNumber() ? static_cast<std::int32_t>(code->AsInteger()) : 0;
}

// `ok` tells a failed or malformed reply from a version array that is merely empty.
std::vector<int> VersionArray(docstore::Client& session, bool* ok) {
  *ok = false;
  auto info = session.RunAdminCommand(docstore::Document{{"buildInfo", 1}});
  if (!info) return {};
  const docstore::Value* v = info->Get("versionArray");
  if (!v || !v->IsArray()) return {};
  std::vector<int> out;
  for (const auto& e : v->AsArray()) out.push_back(static_cast<int>(e.AsInteger()));
  *ok = true;
  return out;
}

}  // namespace

// ---- connecting ------------------------------------------------------------------------

Result<MongoSnapshot> Mongo::Dial(bool fatal_file_errors) const {
  // Works only on local values and never touches current_, so no lock is held during the slow dial
  // and a failed one leaves the old connection in place. The snapshot's db is left for the caller
  // to fill.
  auto log = orv::log::Get().Base();
  auto conf = config::Global();
  // Parsed here for the host list and the embedded flag; Connect is given the URL itself.
  auto parsed = docstore::ParseUrl(conf->MongoURL);
  if (!parsed) {
    log.Error("Mongo URL is invalid: " + parsed.error().message);
    return std::unexpected(parsed.error());
  }
  docstore::ConnectOptions options;
  options.connect_timeout = kConnectTimeout;
  options.read_mode = ModeOf(conf->MongoSessionConsistency);
  log.Info("Connecting to MongoDB: " +
           HostList(parsed->embedded ? std::vector<std::string>{conf->MongoURL} : parsed->hosts));

  // An embedded store is opened without TLS, whatever the settings say.
  if (conf->MongoUseSSL && !parsed->embedded) {
    log.Debug("Dialing with tls");
    options.tls.enabled = true;
    options.tls.insecure_skip_verify = conf->MongoSSLInsecureSkipVerify;
    options.tls.allow_invalid_hostnames = conf->MongoSSLAllowInvalidHostnames;
    // The files are read here, before dialling, so that a broken file is reported as such.
    auto fail_file = [&](const std::string& message) -> Result<MongoSnapshot> {
      if (fatal_file_errors) log.Fatal(message);  // ends the process
      return Fail(message);
    };
    if (!conf->MongoSSLCAFile.empty()) {
      auto ca = platform::files::ReadWholeFile(conf->MongoSSLCAFile, kReason);
      if (!ca) return fail_file("Can't load mongo CA certificates: " + ca.error().message);
      options.tls.ca_file = conf->MongoSSLCAFile;
    }
    if (!conf->MongoSSLPEMKeyfile.empty()) {
      // The loaded certificate is only a check and is dropped again: the options carry the path,
      // not the contents.
      auto cert = LoadCertificateAndKeyFromFile(conf->MongoSSLPEMKeyfile);
      if (!cert) return fail_file("Can't load mongo client certificate: " + cert.error().message);
      options.tls.pem_key_file = conf->MongoSSLPEMKeyfile;
    }
  }

  auto client = docstore::Connect(conf->MongoURL, options);
  if (!client) return std::unexpected(client.error());
  log.Info("Mongo connection established");
  MongoSnapshot s;
  s.session = *client;
  // Any answer but 303, also the 0 of a reply without a code, counts as a standard server.
  s.db_type = FeaturesCode(**client) == 303 ? MongoType::kRestricted : MongoType::kStandard;
  return s;
}

// Replaces the session and the type but not current_.db, so a database set earlier through SetDB
// stays.
Status Mongo::Connect() {
  auto s = Dial(true);
  if (!s) return std::unexpected(s.error());
  std::lock_guard lock(mu_);
  current_.session = s->session;
  current_.db_type = s->db_type;
  return Ok();
}

Status Mongo::ConnectWithDefaultDatabase() {
  auto s = Dial(true);
  if (!s) return std::unexpected(s.error());
  // The database is taken before the lock, then the whole snapshot is swapped in at once, so no
  // reader sees the new session beside the old database.
  s->db = s->session->GetDatabase("");
  std::lock_guard lock(mu_);
  current_ = *s;
  return Ok();
}

// Passes false to Dial, so a certificate file that has gone bad while the server runs gives an
// error and does not end the process.
Status Mongo::Reconnect() {
  auto s = Dial(false);
  if (!s) return std::unexpected(s.error());
  s->db = s->session->GetDatabase("");
  std::lock_guard lock(mu_);
  current_ = *s;
  return Ok();
}

// The caller shares ownership, so its database stays alive even if a reconnect replaces current_
// meanwhile.
std::shared_ptr<docstore::Database> Mongo::DB() const {
  std::lock_guard lock(mu_);
  return current_.db;
}

// Holds until the next Reconnect or ConnectWithDefaultDatabase, which overwrite it.
void Mongo::SetDB(std::shared_ptr<docstore::Database> db) {
  std::lock_guard lock(mu_);
  current_.db = std::move(db);
}

MongoType Mongo::DbType() const {
  std::lock_guard lock(mu_);
  return current_.db_type;
}

// Use this when session, database and type must belong together: a reconnect can fall between
// separate calls of DB() and DbType().
MongoSnapshot Mongo::Snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

Mongo& Store() {
  static Mongo store;
  return store;
}

// Null means no error and is accepted. Only the three kinds that mean a lost connection lead to a
// dial, which runs in the caller's thread; the failed request itself is not repeated.
void HandleStoreError(const Error* error) {
  if (!error) return;
  if (!error->Is(ErrorKind::kConnectionLost) && !error->Is(ErrorKind::kUnavailable) &&
      !error->Is(ErrorKind::kClosed)) {
    return;
  }
  auto log = orv::log::Get().Base();
  // During an outage every failing request comes here: the lines are written once a second.
  log.LogLimited(orv::log::Level::Info, "Attempting to reconnect");
  auto s = Store().Reconnect();
  if (!s) log.ErrorLimited(fmt::format("Failure while connecting to mongo: {}", s.error().message));
}

// ---- capability probes -----------------------------------------------------------------

bool VersionIsGreaterOrEqual(const std::vector<int>& a, const std::vector<int>& b) {
  // The first differing part decides, compared as numbers: {3, 10} against {3, 4} is true because
  // 10 > 4. When the shared parts are equal the answer is true, so {3, 4, 1} satisfies {3, 4}.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

bool SupportCollations(docstore::Client& session) {
  bool ok = false;
  auto version = VersionArray(session, &ok);
  if (!ok) return false;
  // A restricted server is refused here whatever version it reports.
  if (FeaturesCode(session) == 303) return false;
  return VersionIsGreaterOrEqual(version, {3, 4});
}

bool SupportFindCommand(docstore::Client& session) {
  bool ok = false;
  auto version = VersionArray(session, &ok);
  if (!ok) return false;
  return VersionIsGreaterOrEqual(version, {3, 2});
}

// ---- client certificates ---------------------------------------------------------------

namespace {

// Gives a key the caller must free, or null when the bytes are not of this structure and type. A
// null `type` accepts any key type.
EVP_PKEY* Decode(std::string_view der, const char* structure, const char* type) {
  EVP_PKEY* pkey = nullptr;
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(
      &pkey, "DER", structure, type, OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
  if (!ctx) return nullptr;
  // The decoder moves the pointer and lowers the length as it reads, so it gets local copies.
  auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t len = der.size();
  if (!OSSL_DECODER_from_data(ctx, &data, &len)) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  OSSL_DECODER_CTX_free(ctx);
  return pkey;
}

}  // namespace

// Tries three encodings in turn: plain RSA, the PKCS#8 wrapping, plain EC. The decoded key serves
// only to learn the type and is freed at once; the result keeps the DER bytes as they came.
Result<PrivateKey> ParsePrivateKey(std::string_view der) {
  PrivateKey key{"", std::string(der)};
  if (EVP_PKEY* k = Decode(der, "type-specific", "RSA")) {
    EVP_PKEY_free(k);
    key.type = "RSA";
    return key;
  }
  if (EVP_PKEY* k = Decode(der, "PrivateKeyInfo", nullptr)) {
    bool rsa = EVP_PKEY_is_a(k, "RSA");
    bool ec = EVP_PKEY_is_a(k, "EC");
    EVP_PKEY_free(k);
    // The wrapping was readable, so another algorithm inside, Ed25519 for example, ends the search
    // with its own message.
    if (!rsa && !ec) return Fail("Found unknown private key type in PKCS#8 wrapping");
    key.type = rsa ? "RSA" : "EC";
    return key;
  }
  if (EVP_PKEY* k = Decode(der, "type-specific", "EC")) {
    EVP_PKEY_free(k);
    key.type = "EC";
    return key;
  }
  return Fail("Failed to parse private key");
}

Result<ClientCertificate> LoadCertificateAndKeyFromFile(const std::string& path) {
  auto text = platform::files::ReadWholeFile(path, kReason);
  if (!text) return std::unexpected(text.error());
  // The BIO reads from `text` without copying it, so `text` must live until BIO_free.
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  ClientCertificate out;
  bool have_key = false;
  Status failure;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (!PEM_read_bio(bio, &name, &header, &data, &len)) break;  // no further block
    // Name and data are copied before OpenSSL's buffers are freed, so the exits below have nothing
    // left to release but the BIO.
    std::string type = name;
    std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (type == "CERTIFICATE") {
      out.chain.push_back(std::move(der));
      continue;
    }
    // Every block that is not a certificate must be a private key; one that does not parse fails
    // the whole file.
    auto key = ParsePrivateKey(der);
    if (!key) {
      failure = Fail("Failure reading private key from \"" + path + "\": " + key.error().message);
      break;
    }
    // With several keys in the file the last one wins, while certificates are collected in file
    // order.
    out.key = std::move(*key);
    have_key = true;
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the blocks leaves a "no start line" behind
  // A bad key is reported ahead of a missing certificate, because the loop may have stopped before
  // reaching one.
  if (!failure) return std::unexpected(failure.error());
  if (out.chain.empty()) return Fail("No certificate found in \"" + path + "\"");
  if (!have_key) return Fail("No private key found in \"" + path + "\"");
  return out;
}

}  // namespace orv::dashboard::services
