#include "gatewaylib/certs/certificate.hpp"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::certs {
namespace {

constexpr std::string_view kUnknownPkcs8Key =
    "tls: found unknown private key type in PKCS#8 wrapping";
constexpr std::string_view kUnparsableKey = "tls: failed to parse private key";
constexpr std::string_view kNoCertificateBlock = "Can't find CERTIFICATE block";
constexpr std::string_view kPublicKeyNamePrefix = "Public Key: ";

std::shared_ptr<EVP_PKEY> OwnKey(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// A private key of `key_type` ("RSA", "EC") in the given DER structure ("type-specific" is
// PKCS#1 for RSA and SEC1 for EC).
EVP_PKEY* DecodeKey(std::string_view der, const char* structure, const char* key_type) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, key_type,
                                                        EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (!ctx) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t len = der.size();
  if (OSSL_DECODER_from_data(ctx, &data, &len) != 1 || len != 0) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  OSSL_DECODER_CTX_free(ctx);
  return key;
}

std::string EntryText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, value);
  if (len < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
  OPENSSL_free(utf8);
  return text;
}

std::vector<int> ObjectIdentifier(const ASN1_OBJECT* object) {
  char buffer[128];
  int len = OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
  std::vector<int> arcs;
  if (len <= 0 || static_cast<std::size_t>(len) >= sizeof(buffer)) return arcs;
  int arc = 0;
  for (int i = 0; i <= len; ++i) {
    if (i == len || buffer[i] == '.') {
      arcs.push_back(arc);
      arc = 0;
    } else {
      arc = arc * 10 + (buffer[i] - '0');
    }
  }
  return arcs;
}

DistinguishedName NameOf(const X509_NAME* name) {
  DistinguishedName dn;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    std::string value = EntryText(X509_NAME_ENTRY_get_data(entry));
    dn.Names.push_back({ObjectIdentifier(object), value});
    switch (OBJ_obj2nid(object)) {
      case NID_countryName:
        dn.Country.push_back(value);
        break;
      case NID_organizationName:
        dn.Organization.push_back(value);
        break;
      case NID_organizationalUnitName:
        dn.OrganizationalUnit.push_back(value);
        break;
      case NID_localityName:
        dn.Locality.push_back(value);
        break;
      case NID_stateOrProvinceName:
        dn.Province.push_back(value);
        break;
      case NID_streetAddress:
        dn.StreetAddress.push_back(value);
        break;
      case NID_postalCode:
        dn.PostalCode.push_back(value);
        break;
      case NID_serialNumber:
        dn.SerialNumber = value;
        break;
      case NID_commonName:
        dn.CommonName = value;
        break;
      default:
        break;
    }
  }
  return dn;
}

record::Time TimeOf(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  return record::Time::FromUnix(timegm(&tm));
}

std::vector<std::string> DnsNamesOf(X509* leaf) {
  std::vector<std::string> names;
  auto* general =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  if (!general) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = name->d.dNSName;
    names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<std::size_t>(ASN1_STRING_length(dns)));
  }
  GENERAL_NAMES_free(general);
  return names;
}

}  // namespace

std::string HexSHA256(std::string_view bytes) { return secure::Sha256Hex(bytes); }

Result<std::vector<PemBlock>> ParsePEM(std::string_view text, std::string_view secret) {
  std::vector<PemBlock> blocks = DecodePemBlocks(text);
  for (auto& block : blocks) {
    if (!IsLegacyEncrypted(block)) continue;
    auto plain = DecryptLegacyPemBlock(block, secret);
    if (!plain) return std::unexpected(plain.error());
    block.bytes = std::move(*plain);
    block.headers.clear();
    if (auto at = block.type.find("ENCRYPTED "); at != std::string::npos) {
      block.type.erase(at, std::string_view("ENCRYPTED ").size());
    }
  }
  return blocks;
}

Result<std::shared_ptr<EVP_PKEY>> ParsePrivateKey(std::string_view der) {
  if (EVP_PKEY* rsa = DecodeKey(der, "type-specific", "RSA")) return OwnKey(rsa);
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  if (PKCS8_PRIV_KEY_INFO* info =
          d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, static_cast<long>(der.size()))) {
    auto key = OwnKey(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (key) {
      if (EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_is_a(key.get(), "EC")) return key;
      return Fail(std::string(kUnknownPkcs8Key));
    }
  }
  if (EVP_PKEY* ec = DecodeKey(der, "type-specific", "EC")) return OwnKey(ec);
  return Fail(std::string(kUnparsableKey));
}

Result<std::shared_ptr<X509>> ParseX509(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509* parsed = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
  if (!parsed) return Fail("x509: malformed certificate");
  std::shared_ptr<X509> certificate(parsed, X509_free);
  if (data != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail("x509: trailing data");
  }
  return certificate;
}

Status CheckKeyPair(X509* certificate, EVP_PKEY* key) {
  EVP_PKEY* public_key = X509_get0_pubkey(certificate);
  if (!public_key || EVP_PKEY_eq(public_key, key) != 1) {
    return Fail("tls: private key does not match public key");
  }
  return Ok();
}

Result<Certificate> ParsePEMCertificate(std::string_view text, std::string_view secret) {
  auto blocks = ParsePEM(text, secret);
  if (!blocks) return std::unexpected(blocks.error());
  Certificate certificate;
  bool bare_public_key = false;
  for (const auto& block : *blocks) {
    if (block.type == "CERTIFICATE") {
      certificate.chain.push_back(block.bytes);
      // The fingerprint is the leaf's: the certificate a client presents first.
      if (certificate.fingerprint.empty()) certificate.fingerprint = HexSHA256(block.bytes);
    } else if (block.type.ends_with("PRIVATE KEY")) {
      auto key = ParsePrivateKey(block.bytes);
      if (!key) return std::unexpected(key.error());
      certificate.private_key = std::move(*key);
    } else if (block.type == "PUBLIC KEY") {
      certificate.chain.push_back(block.bytes);
      certificate.public_key_name = std::string(kPublicKeyNamePrefix) + HexSHA256(block.bytes);
      bare_public_key = true;
    }
  }
  if (certificate.chain.empty()) return Fail(std::string(kNoCertificateBlock));
  if (!bare_public_key) {
    auto leaf = ParseX509(certificate.chain.front());
    if (!leaf) return std::unexpected(leaf.error());
    certificate.leaf = std::move(*leaf);
  }
  return certificate;
}

CertificateMeta ExtractCertificateMeta(const Certificate& certificate, std::string id) {
  CertificateMeta meta{.ID = std::move(id),
                       .Fingerprint = certificate.fingerprint,
                       .HasPrivateKey = certificate.HasPrivateKey()};
  if (!certificate.leaf) {
    meta.Subject.CommonName = certificate.public_key_name;
    return meta;
  }
  X509* leaf = certificate.leaf.get();
  meta.Issuer = NameOf(X509_get_issuer_name(leaf));
  meta.Subject = NameOf(X509_get_subject_name(leaf));
  meta.NotBefore = TimeOf(X509_get0_notBefore(leaf));
  meta.NotAfter = TimeOf(X509_get0_notAfter(leaf));
  meta.DNSNames = DnsNamesOf(leaf);
  return meta;
}

}  // namespace orv::gatewaylib::certs
