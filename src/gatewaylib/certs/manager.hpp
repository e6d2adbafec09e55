#pragma once
// The certificate manager: keeps certificates, chains with their private key and bare public
// keys of organisations as PEM text in a key-value store, under ids derived from their
// content, and serves them parsed through a cache.
//
//   auto manager = NewCertificateManager({.storage = store, .secret = secret});
//   auto id = manager->Add(pem_bytes, org_id);          // org id + hex SHA-256 of the leaf
//   auto certs = manager->List({*id}, kCertificateAny); // parsed, null where unreadable
//
// Store layout: "raw-" + id holds the item's PEM text (a private key encrypted under the
// secret in the legacy PEM form); org id + "-index" lists the "raw-" keys of an organisation.
//
// Ids. An id of hex digits (an even number of either case; the empty id too) names an item
// of the store. Any other id names a file, read only by a manager made with `file_ids` (the
// node's and the identity broker's) and only when the id comes from the configuration or an
// API definition (IdSource::kConfiguration); an id from outside (a control-API path, a key's
// session) names an item of the store whatever it holds, and never a file. A manager without
// a store treats store ids as unreadable and answers the operations that need the store with
// an error.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatewaylib/certs/certificate.hpp"
#include "gatewaylib/certs/expiring_cache.hpp"
#include "lib/log/logger.hpp"
#include "gatewaylib/storage/handler.hpp"

namespace orv::gatewaylib::certs {

// What the listing operations return.
using CertificateType = int;
inline constexpr CertificateType kCertificatePrivate = 0;  // only items with a private key
inline constexpr CertificateType kCertificatePublic = 1;   // only items without one
inline constexpr CertificateType kCertificateAny = 2;      // everything (any other value too)

inline constexpr std::chrono::seconds kCacheLifetime{300};
inline constexpr std::chrono::seconds kCacheSweepInterval{600};
inline constexpr std::size_t kCacheCapacity = 10000;

// The certificates a client presented on its TLS connection.
struct PeerTls {
  bool tls = false;                           // the request came over TLS
  std::vector<std::string> certificates_der;  // the client's certificate first
};

// Certificates to verify peers against.
struct CertificatePool {
  std::vector<std::shared_ptr<X509>> certificates;
};

// Where the ids given to the listing operations come from.
enum class IdSource {
  kConfiguration,  // the node's configuration or an API definition: may name files
  kOutside,        // a caller's request or a stored key session: names store items only
};

struct CertificateManagerOptions {
  std::shared_ptr<storage::Handler> storage;  // may be null
  std::string secret;                         // encrypts stored private keys
  bool file_ids = false;  // configured ids that are not hex name files
  std::optional<log::Entry> logger;           // the shared logger when unset
  SteadyClock clock;                          // the steady clock when unset
};

class CertificateManager {
 public:
  explicit CertificateManager(CertificateManagerOptions options);

  // One position per selected id: null where the item could not be read or parsed; an item
  // whose private-key presence does not fit the type takes no position.
  std::vector<std::shared_ptr<const Certificate>> List(
      const std::vector<std::string>& ids, CertificateType type,
      IdSource source = IdSource::kConfiguration);
  // The hex SHA-256 of each id's first PEM block (its public key); empty where unreadable.
  std::vector<std::string> ListPublicKeys(const std::vector<std::string>& ids);
  // The PKIX public key an id holds, or null.
  std::shared_ptr<EVP_PKEY> ListRawPublicKey(const std::string& id, IdSource source);
  // The ids of an organisation's items (every item for the empty org id).
  Result<std::vector<std::string>> ListAllIds(const std::string& org_id);
  // The stored PEM text of an item.
  Result<std::string> GetRaw(const std::string& id);
  // Stores the PEM upload for the organisation; the new id.
  Result<std::string> Add(std::string_view pem, const std::string& org_id);
  // Removes an item; store failures are ignored.
  Status Delete(const std::string& id, const std::string& org_id);
  // The leaves of the items without private key.
  CertificatePool CertPool(const std::vector<std::string>& ids);
  // Whether the client's certificate is among the items without private key.
  Status ValidateRequestCertificate(const std::vector<std::string>& ids, const PeerTls& peer);
  void FlushCache();

 private:
  Result<std::string> ReadText(const std::string& id, std::string_view what, IdSource source);
  Status NeedStore() const;

  std::shared_ptr<storage::Handler> storage_;
  std::string secret_;
  bool file_ids_ = false;
  log::Entry logger_;
  ExpiringCache<std::shared_ptr<const Certificate>> certificates_;
  ExpiringCache<std::string> public_keys_;
};

std::unique_ptr<CertificateManager> NewCertificateManager(CertificateManagerOptions options);

// Whether the id names an item of the store: an even number of hex digits of either case.
bool IsStoreId(std::string_view id);

}  // namespace orv::gatewaylib::certs
