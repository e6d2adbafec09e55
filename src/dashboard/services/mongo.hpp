#pragma once
// The process-wide connection to the document store (`Store`, a `Mongo`), its reconnect
// rule (`HandleStoreError`) and the server-capability probes.
//
// A model operation takes one snapshot of the store, works on its collection and drops it:
//   auto s = Store().Snapshot();
//   auto r = s.db->GetCollection("orv_apis")->FindOne(filter);
//   if (!r) { HandleStoreError(&r.error()); return std::unexpected(r.error()); }
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/errors/error.hpp"
#include "platform/docstore/store.hpp"

namespace orv::dashboard::services {

// 0: an ordinary MongoDB server; 1: the restricted kind (answers "features" with code 303).
enum class MongoType : int { kStandard = 0, kRestricted = 1 };

// A session, its default database and the server kind, taken together.
struct MongoSnapshot {
  std::shared_ptr<platform::docstore::Client> session;
  std::shared_ptr<platform::docstore::Database> db;
  MongoType db_type = MongoType::kStandard;
};

class Mongo {
 public:
  // Dials as the current configuration says and installs the new session and DbType; leaves
  // db to the caller. Unreadable CA or client-certificate files end the process (fatal log).
  Status Connect();
  std::shared_ptr<platform::docstore::Database> DB() const;
  void SetDB(std::shared_ptr<platform::docstore::Database> db);
  MongoType DbType() const;
  // The session, database and kind of one connect, never mixed with another's.
  MongoSnapshot Snapshot() const;

  // Connect, then db set to the session's default database (what the start-up does).
  Status ConnectWithDefaultDatabase();
  // The reconnect of HandleStoreError: everything replaced together on success; on failure
  // the previous session stays (unreadable certificate files are an error here, not fatal).
  Status Reconnect();

 private:
  Result<MongoSnapshot> Dial(bool fatal_file_errors) const;

  mutable std::mutex mu_;
  MongoSnapshot current_;
};

// The process-wide store.
Mongo& Store();

// Reconnects Store when the error's kind says the connection is gone (lost, unreachable or
// closed); nullptr or any other error: nothing happens.
void HandleStoreError(const Error* error);

// Whether the server accepts collations: not the restricted kind and version at least 3.4.
bool SupportCollations(platform::docstore::Client& session);
// Whether the server has the "find" command: version at least 3.2.
bool SupportFindCommand(platform::docstore::Client& session);
// Walks both version lists up to the shorter length; the first difference decides; equal
// prefixes answer true.
bool VersionIsGreaterOrEqual(const std::vector<int>& a, const std::vector<int>& b);

// ---- client certificates ---------------------------------------------------------------

struct PrivateKey {
  std::string type;  // "RSA" or "EC"
  std::string der;   // as found in the file
};

struct ClientCertificate {
  std::vector<std::string> chain;  // DER blocks in file order
  PrivateKey key;
};

// Reads a PEM file of certificates and one private key (a later key replaces an earlier one).
Result<ClientCertificate> LoadCertificateAndKeyFromFile(const std::string& path);
// PKCS #1 RSA, PKCS #8 (RSA or ECDSA), or SEC 1 elliptic-curve.
Result<PrivateKey> ParsePrivateKey(std::string_view der);

}  // namespace orv::dashboard::services
