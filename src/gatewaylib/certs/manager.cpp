#include "gatewaylib/certs/manager.hpp"

#include <openssl/x509.h>

#include <fstream>
#include <sstream>

namespace orv::gatewaylib::certs {
namespace {

constexpr std::string_view kRawPrefix = "raw-";
constexpr std::string_view kIndexSuffix = "-index";
constexpr std::string_view kPublicKeyCachePrefix = "pub-";
constexpr std::string_view kNoStore = "certificate storage is not configured";

std::string RawKey(std::string_view id) { return std::string(kRawPrefix) + std::string(id); }
std::string IndexKey(std::string_view org_id) {
  return std::string(org_id) + std::string(kIndexSuffix);
}
std::string WithoutRawPrefix(std::string key) {
  if (key.starts_with(kRawPrefix)) key.erase(0, kRawPrefix.size());
  return key;
}

bool FitsType(const Certificate& certificate, CertificateType type) {
  if (type == kCertificatePrivate) return certificate.HasPrivateKey();
  if (type == kCertificatePublic) return !certificate.HasPrivateKey();
  return true;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Fail("read " + path + ": failed");
  return text.str();
}

bool IsExpired(X509* certificate) {
  return X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0;
}

}  // namespace

bool IsStoreId(std::string_view id) {
  if (id.size() % 2 != 0) return false;
  for (char c : id) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

CertificateManager::CertificateManager(CertificateManagerOptions options)
    : storage_(std::move(options.storage)),
      secret_(std::move(options.secret)),
      file_ids_(options.file_ids),
      logger_(options.logger ? *options.logger : log::Get().WithField("prefix", "cert_storage")),
      certificates_(kCacheLifetime, kCacheSweepInterval, kCacheCapacity,
                    options.clock ? options.clock : SteadyClock(std::chrono::steady_clock::now)),
      public_keys_(kCacheLifetime, kCacheSweepInterval, kCacheCapacity,
                   options.clock ? options.clock : SteadyClock(std::chrono::steady_clock::now)) {}

std::unique_ptr<CertificateManager> NewCertificateManager(CertificateManagerOptions options) {
  return std::make_unique<CertificateManager>(std::move(options));
}

Status CertificateManager::NeedStore() const {
  if (!storage_) return Fail(std::string(kNoStore), storage::kKindUnavailable);
  return Ok();
}

// The PEM text of an id, logging a failure as `what` ("certificate", "public key") names it.
Result<std::string> CertificateManager::ReadText(const std::string& id, std::string_view what,
                                                 IdSource source) {
  const bool outside = source == IdSource::kOutside;
  if (IsStoreId(id) || outside || !file_ids_) {
    Result<std::string> text = !IsStoreId(id) && !outside ? Fail("not a certificate id")
                               : storage_ ? storage_->GetKey(RawKey(id))
                                          : Fail(std::string(kNoStore));
    if (!text) {
      logger_.Warning(
          fmt::format("Can't retrieve {} from Redis: {} {}", what, id, text.error().message));
    }
    return text;
  }
  auto text = ReadFile(id);
  if (!text) {
    logger_.Error(
        fmt::format("Error while reading {} from file: {} {}", what, id, text.error().message));
  }
  return text;
}

std::vector<std::shared_ptr<const Certificate>> CertificateManager::List(
    const std::vector<std::string>& ids, CertificateType type, IdSource source) {
  std::vector<std::shared_ptr<const Certificate>> out;
  for (const auto& id : ids) {
    // A file read for the configuration is cached under its path: never an outside id's.
    const bool cacheable = source == IdSource::kConfiguration || IsStoreId(id);
    if (auto cached = cacheable ? certificates_.Get(id) : std::nullopt) {
      if (FitsType(**cached, type)) out.push_back(std::move(*cached));
      continue;
    }
    auto text = ReadText(id, "certificate", source);
    if (!text) {
      out.push_back(nullptr);
      continue;
    }
    auto parsed = ParsePEMCertificate(*text, secret_);
    if (!parsed) {
      // The text itself is never logged: it may hold a key.
      logger_.Error("Error while parsing certificate: " + id + " " + parsed.error().message);
      out.push_back(nullptr);
      continue;
    }
    auto certificate = std::make_shared<const Certificate>(std::move(*parsed));
    if (cacheable) certificates_.Set(id, certificate);
    if (FitsType(*certificate, type)) out.push_back(std::move(certificate));
  }
  return out;
}

std::vector<std::string> CertificateManager::ListPublicKeys(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    const std::string cache_key = std::string(kPublicKeyCachePrefix) + id;
    if (auto cached = public_keys_.Get(cache_key)) {
      out.push_back(std::move(*cached));
      continue;
    }
    auto text = ReadText(id, "public key", IdSource::kConfiguration);
    if (!text) {
      out.emplace_back();
      continue;
    }
    auto blocks = DecodePemBlocks(*text);
    if (blocks.empty()) {
      logger_.Error("Can't parse public key: " + id);
      out.emplace_back();
      continue;
    }
    std::string fingerprint = HexSHA256(blocks.front().bytes);
    public_keys_.Set(cache_key, fingerprint);
    out.push_back(std::move(fingerprint));
  }
  return out;
}

std::shared_ptr<EVP_PKEY> CertificateManager::ListRawPublicKey(const std::string& id,
                                                              IdSource source) {
  auto text = ReadText(id, "public key", source);
  if (!text) return nullptr;
  auto blocks = DecodePemBlocks(*text);
  if (blocks.empty()) {
    logger_.Error("Can't parse public key: " + id);
    return nullptr;
  }
  const std::string& der = blocks.front().bytes;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &data, static_cast<long>(der.size()));
  if (!key) {
    logger_.Error("Error while parsing public key: " + id + " x509: malformed public key");
    return nullptr;
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

Result<std::vector<std::string>> CertificateManager::ListAllIds(const std::string& org_id) {
  if (auto ok = NeedStore(); !ok) return std::unexpected(ok.error());
  std::vector<std::string> ids;
  if (!org_id.empty() && storage_->Exists(IndexKey(org_id)).value_or(false)) {
    auto keys = storage_->GetListRange(IndexKey(org_id), 0, -1);
    if (keys) {
      for (auto& key : *keys) ids.push_back(WithoutRawPrefix(std::move(key)));
    }
    return ids;
  }
  for (auto& key : storage_->GetKeys(RawKey(org_id))) {
    if (!org_id.empty()) storage_->AppendToSet(IndexKey(org_id), key);
    ids.push_back(WithoutRawPrefix(std::move(key)));
  }
  return ids;
}

Result<std::string> CertificateManager::GetRaw(const std::string& id) {
  if (auto ok = NeedStore(); !ok) return std::unexpected(ok.error());
  return storage_->GetKey(RawKey(id));
}

Result<std::string> CertificateManager::Add(std::string_view pem, const std::string& org_id) {
  auto fail = [&](std::string message) {
    logger_.Error(message);
    return Fail(std::move(message));
  };
  if (!storage_) return fail(std::string(kNoStore));

  std::vector<std::string> certificate_pems;
  std::vector<std::string> certificate_ders;
  std::shared_ptr<X509> leaf;
  std::optional<PemBlock> private_key;
  std::optional<PemBlock> public_key;
  for (auto& block : DecodePemBlocks(pem)) {
    if (block.type.ends_with("PRIVATE KEY")) {
      if (private_key) return fail("Found multiple private keys");
      private_key = std::move(block);
    } else if (block.type == "CERTIFICATE") {
      auto parsed = ParseX509(block.bytes);
      if (!parsed) return fail(parsed.error().message);
      if (IsExpired(parsed->get())) return fail("certificate is expired");
      if (!leaf) leaf = *parsed;
      certificate_pems.push_back(EncodePem(block));
      certificate_ders.push_back(std::move(block.bytes));
    } else if (block.type == "PUBLIC KEY") {
      public_key = std::move(block);
    } else {
      logger_.Info("Ingnoring PEM block with type: " + block.type);
    }
  }

  std::string text;
  for (const auto& one : certificate_pems) {
    if (!text.empty()) text += "\n";
    text += one;
  }
  if (certificate_pems.empty()) {
    if (!public_key) return fail("Failed to decode certificate. It should be PEM encoded.");
    text = EncodePem(*public_key);
  } else if (public_key) {
    return fail("Public keys can't be combined with certificates");
  }

  std::string id;
  if (private_key) {
    if (!leaf) return fail("tls: failed to find a certificate for the private key");
    auto key = ParsePrivateKey(private_key->bytes);
    if (!key) return fail(key.error().message);
    if (auto paired = CheckKeyPair(leaf.get(), key->get()); !paired) {
      return fail(paired.error().message);
    }
    // A key is never stored in the clear, nor under a secret anyone could guess.
    if (secret_.empty()) return fail("Failed to encode private key: no secret is configured");
    auto sealed = EncryptLegacyPemBlock("ENCRYPTED PRIVATE KEY", private_key->bytes, secret_);
    if (!sealed) return fail("Failed to encode private key: " + sealed.error().message);
    text += "\n" + EncodePem(*sealed);
    id = org_id + HexSHA256(certificate_ders.front());
  } else if (!certificate_ders.empty()) {
    id = org_id + HexSHA256(certificate_ders.front());
  } else {
    id = org_id + HexSHA256(public_key->bytes);
  }

  if (auto existing = storage_->GetKey(RawKey(id)); existing && !existing->empty()) {
    return Fail("Certificate with " + id + " id already exists");
  }
  if (auto stored = storage_->SetKey(RawKey(id), text, 0); !stored) {
    return fail(stored.error().message);
  }
  if (!org_id.empty()) storage_->AppendToSet(IndexKey(org_id), RawKey(id));
  return id;
}

Status CertificateManager::Delete(const std::string& id, const std::string& org_id) {
  certificates_.Delete(id);
  if (auto ok = NeedStore(); !ok) return ok;
  if (!org_id.empty()) (void)storage_->RemoveFromList(IndexKey(org_id), RawKey(id));
  storage_->DeleteKey(RawKey(id));
  return Ok();
}

CertificatePool CertificateManager::CertPool(const std::vector<std::string>& ids) {
  CertificatePool pool;
  for (const auto& certificate : List(ids, kCertificatePublic)) {
    if (certificate && certificate->leaf) pool.certificates.push_back(certificate->leaf);
  }
  return pool;
}

Status CertificateManager::ValidateRequestCertificate(const std::vector<std::string>& ids,
                                                      const PeerTls& peer) {
  if (!peer.tls) return Fail("TLS not enabled");
  if (peer.certificates_der.empty()) return Fail("Client TLS certificate is required");
  std::string fingerprint = HexSHA256(peer.certificates_der.front());
  for (const auto& certificate : List(ids, kCertificatePublic)) {
    if (certificate && !certificate->fingerprint.empty() &&
        certificate->fingerprint == fingerprint) {
      return Ok();
    }
  }
  return Fail("Certificate with SHA256 " + fingerprint + " not allowed");
}

void CertificateManager::FlushCache() {
  certificates_.Flush();
  public_keys_.Flush();
}

}  // namespace orv::gatewaylib::certs
