/*
 * Encrypts JSON text into a storable string, decrypts it again, and keeps one such string per
 * backup kind and tag list in the store. RpcBackups::Save checks the text, seals it and writes it;
 * Load reads the string, lets OpenBackup pick the form by its prefix, and sends an old-form copy
 * back through Save. SealBackup and OpenSealed share the key derivation and the byte layout, so a
 * change to either must be matched in the other and leaves stored copies unreadable.
 */
#include "gatewaylib/rpc/backup.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>

#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::rpc {
namespace {

// The colon is outside the base64 alphabet, so an old-form copy, which is bare base64, cannot
// start with this mark.
constexpr std::string_view kSealedMark = "gcm1:";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kLegacyIvBytes = 16;
// Goes into the HKDF derivation: another value gives another key, and copies sealed before would
// no longer open.
constexpr std::string_view kKeyInfo = "orv rpc backup v1";

std::string UrlEncode(std::string_view bytes) {
  std::string text = base64::StdEncode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The bytes of the whole groups before the first damaged one.
std::string UrlDecodePrefix(std::string_view text) {
  // A damaged tail yields fewer bytes instead of an error, so both callers check the length before
  // cutting the result up.
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  return base64::StdDecodePrefix(standard);
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Derives the 32-byte AES-256 key. No salt is set, so one secret gives the same key each time, and
// a later run can open the copy. Returns an empty string when any step fails; both callers test
// for that before using the key.
std::string SealingKey(std::string_view secret) {
  std::string key(32, '\0');
  std::size_t length = key.size();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, Bytes(secret), static_cast<int>(secret.size())) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, Bytes(kKeyInfo), static_cast<int>(kKeyInfo.size())) >
                0 &&
            EVP_PKEY_derive(ctx, Bytes(key), &length) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) key.clear();
  return key;
}

// The old form's key: the secret padded on the right with "=" and cut to 32 bytes.
std::string LegacyKey(std::string_view secret) {
  // "ten-bytes!" gets 22 "=" appended; a 40-character secret loses its last 8.
  std::string key(secret.substr(0, 32));
  key.resize(32, '=');
  return key;
}

// Frees the cipher context on every way out of the functions below. The allocation may fail, so
// they test ctx before use.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

Result<std::string> OpenSealed(std::string_view secret, std::string_view encoded) {
  std::string bytes = UrlDecodePrefix(encoded);
  auto failed = [] { return Fail("the RPC backup could not be decrypted", ErrorKind::kInvalidArgument); };
  if (bytes.size() < kNonceBytes + kTagBytes) return failed();
  std::string key = SealingKey(secret);
  std::string_view nonce = std::string_view(bytes).substr(0, kNonceBytes);
  std::string_view sealed =
      std::string_view(bytes).substr(kNonceBytes, bytes.size() - kNonceBytes - kTagBytes);
  std::string tag = bytes.substr(bytes.size() - kTagBytes);
  std::string plain(sealed.size(), '\0');
  CipherCtx c;
  int n = 0;
  int last = 0;
  // The order matters: cipher first, then the nonce length, then key and nonce. The tag must be
  // set before EVP_DecryptFinal_ex, which compares it; until that succeeds the bytes in plain are
  // unverified and must not be returned.
  bool ok = !key.empty() && c.ctx &&
            EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) > 0 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, Bytes(key), Bytes(nonce)) > 0 &&
            EVP_DecryptUpdate(c.ctx, Bytes(plain), &n, Bytes(sealed),
                              static_cast<int>(sealed.size())) > 0 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) > 0 &&
            EVP_DecryptFinal_ex(c.ctx, Bytes(plain) + n, &last) > 0;
  if (!ok) return failed();
  plain.resize(static_cast<std::size_t>(n + last));
  return plain;
}

Result<std::string> OpenLegacy(std::string_view secret, std::string_view encoded) {
  std::string bytes = UrlDecodePrefix(encoded);
  if (bytes.size() < kLegacyIvBytes) {
    orv::log::Get().Base().Error("ciphertext too short");
    return Fail("ciphertext too short", ErrorKind::kInvalidArgument);
  }
  std::string key = LegacyKey(secret);
  std::string_view iv = std::string_view(bytes).substr(0, kLegacyIvBytes);
  std::string_view sealed = std::string_view(bytes).substr(kLegacyIvBytes);
  std::string plain(sealed.size(), '\0');
  CipherCtx c;
  int n = 0;
  int last = 0;
  bool ok = c.ctx &&
            EVP_DecryptInit_ex(c.ctx, EVP_aes_256_cfb128(), nullptr, Bytes(key), Bytes(iv)) > 0 &&
            EVP_DecryptUpdate(c.ctx, Bytes(plain), &n, Bytes(sealed),
                              static_cast<int>(sealed.size())) > 0 &&
            EVP_DecryptFinal_ex(c.ctx, Bytes(plain) + n, &last) > 0;
  if (!ok) return Fail("the RPC backup could not be decrypted", ErrorKind::kInvalidArgument);
  plain.resize(static_cast<std::size_t>(n + last));
  return plain;
}

}  // namespace

// The tags {"edge", "eu"} end the key in "edge-eu"; in another order they give another key, so
// nodes sharing a copy must list them alike.
std::string BackupKeyName(BackupKind kind, const std::vector<std::string>& tags) {
  std::string name =
      kind == BackupKind::kDefinitions ? "node-definition-backup:" : "node-policy-backup:";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) name += '-';
    name += tags[i];
  }
  return name;
}

std::string SealBackup(std::string_view secret, std::string_view text) {
  std::string key = SealingKey(secret);
  // One buffer holds nonce, ciphertext and tag in the order OpenSealed cuts them. GCM adds no
  // padding, so a 5-byte text takes 12 + 5 + 16 = 33 bytes.
  std::string out(kNonceBytes + text.size() + kTagBytes, '\0');
  unsigned char* nonce = Bytes(out);
  unsigned char* sealed = nonce + kNonceBytes;
  CipherCtx c;
  int n = 0;
  int last = 0;
  // The nonce must be filled before it is loaded, and the tag exists only after
  // EVP_EncryptFinal_ex. A GCM nonce must not repeat under one key, hence fresh random bytes for
  // each call.
  bool ok = !key.empty() && c.ctx && RAND_bytes(nonce, kNonceBytes) == 1 &&
            EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) > 0 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, Bytes(key), nonce) > 0 &&
            EVP_EncryptUpdate(c.ctx, sealed, &n, Bytes(text), static_cast<int>(text.size())) > 0 &&
            EVP_EncryptFinal_ex(c.ctx, sealed + n, &last) > 0 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                sealed + text.size()) > 0;
  // An empty string stands for failure; a sealed result is never empty, as it starts with the
  // mark.
  if (!ok) {
    orv::log::Get().Base().Error("the RPC backup could not be encrypted");
    return "";
  }
  return std::string(kSealedMark) + UrlEncode(out);
}

Result<std::string> OpenBackup(std::string_view secret, std::string_view stored, bool* legacy) {
  bool old = !stored.starts_with(kSealedMark);
  if (legacy) *legacy = old;
  if (old) return OpenLegacy(secret, stored);
  return OpenSealed(secret, stored.substr(kSealedMark.size()));
}

RpcBackups::RpcBackups(std::shared_ptr<storage::Handler> store, std::string secret,
                       std::vector<std::string> tags)
    : store_(std::move(store)), secret_(std::move(secret)), tags_(std::move(tags)) {}

Status RpcBackups::Save(BackupKind kind, std::string_view json) const {
  auto log = orv::log::Get().Base();
  // Checked before anything is sealed or written, so bad text leaves the last good copy in place.
  if (record::ParseJsonOrDiscarded(json).is_discarded()) {
    log.Error(std::string(kBackupWrongFormat));
    return Fail(std::string(kBackupWrongFormat), ErrorKind::kInvalidArgument);
  }
  log.Info(kind == BackupKind::kDefinitions ? "Storing RPC Definitions backup"
                                            : "Storing RPC policies backup");
  log.Info("--> Connecting to DB");
  log.Info("--> Connected to DB");
  std::string sealed = SealBackup(secret_, json);
  if (sealed.empty()) return Fail("Failed to store node backup: encryption failed", ErrorKind::kInternal);
  // The -1 keeps the copy from expiring. The key goes in without "rpc:", which the store adds
  // itself.
  if (auto stored = store_->SetKey(BackupKeyName(kind, tags_), sealed, -1); !stored) {
    return Fail("Failed to store node backup: " + stored.error().message, stored.error().kind);
  }
  return {};
}

Result<std::string> RpcBackups::Load(BackupKind kind) const {
  auto log = orv::log::Get().Base();
  bool definitions = kind == BackupKind::kDefinitions;
  log.Info(definitions ? "[RPC] --> Loading API definitions from backup"
                       : "[RPC] Loading Policies from backup");
  std::string key = BackupKeyName(kind, tags_);
  auto stored = store_->GetKey(key);
  if (!stored) {
    return Fail(std::string(definitions ? "[RPC] --> Failed to get node backup ("
                                        : "[RPC] --> Failed to get node policy backup (") +
                    key + "): " + stored.error().message,
                stored.error().kind);
  }
  bool legacy = false;
  auto text = OpenBackup(secret_, *stored, &legacy);
  if (!text) return text;
  // Save parses the text as JSON first, so a copy that opened to anything else is left as stored.
  // A failed rewrite only logs a warning, as the text is already in hand.
  if (legacy) {
    // The old form is read once: the copy is kept in the current form from now on.
    if (auto rewritten = Save(kind, *text); !rewritten) {
      log.Warning("The RPC backup in the old form was not rewritten: " + rewritten.error().message);
    }
  }
  return text;
}

}  // namespace orv::gatewaylib::rpc
