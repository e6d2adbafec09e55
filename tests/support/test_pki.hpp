/*
 * Wraps OpenSSL calls so that a test can generate keys, build certificates signed by themselves or
 * by another certificate, and get them as PEM or DER strings. Keys and certificates are held by
 * shared pointers that free them, while the functions that use them take raw pointers and leave
 * ownership with the caller. The PEM writers share one helper that collects OpenSSL's output in
 * memory.
 */
#pragma once
// Keys and certificates made in memory for tests, written to PEM by OpenSSL itself (so that
// what our own PEM code reads is checked against an independent writer).
//
//   auto ca_key = pki::NewRsaKey();
//   auto ca = pki::NewCertificate({.common_name = "CA", .ca = true}, ca_key.get());
//   auto leaf = pki::NewCertificate({.common_name = "leaf", .issuer = ca.get(),
//                                    .issuer_key = ca_key.get()}, key.get());
//   pki::CertificatePem(leaf.get()) + pki::Pkcs8Pem(key.get())
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test_support::pki {

using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

// Takes ownership of the raw key. OpenSSL reports a failed generation as null, which becomes an
// exception here, so a returned Key is not empty.
inline Key NewKey(EVP_PKEY* key) {
  if (!key) throw std::runtime_error("key generation failed");
  return Key(key, EVP_PKEY_free);
}
inline Key NewRsaKey(unsigned bits = 2048) { return NewKey(EVP_RSA_gen(bits)); }
inline Key NewEcKey() { return NewKey(EVP_EC_gen("P-256")); }
inline Key NewEd25519Key() { return NewKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

// What a certificate should say. Issuer and issuer_key are borrowed, belong together and need to
// live only through the NewCertificate call. The default validity runs from an hour ago to a day
// ahead; two negative offsets, such as -7200 and -3600, give an expired certificate.
struct CertSpec {
  std::string common_name = "test";
  std::string organization;
  std::vector<std::string> dns_names;
  long not_before_seconds = -3600;  // relative to now
  long not_after_seconds = 86400;
  X509* issuer = nullptr;  // self-signed when null
  EVP_PKEY* issuer_key = nullptr;
  bool ca = false;
  long serial = 1;
};

// Builds the certificate around the public half of the key. Without an issuer the same key also
// signs it.
inline Cert NewCertificate(const CertSpec& spec, EVP_PKEY* key) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.not_before_seconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.not_after_seconds);
  X509_set_pubkey(cert.get(), key);
  // This points into the certificate, so entries added to it change the subject directly and it
  // must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!spec.organization.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.organization.c_str()),
                               -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1,
                             -1, 0);
  // Has to follow the subject entries: in the self-signed case the finished subject is copied as
  // the issuer, and later additions would not reach the copy.
  X509_set_issuer_name(cert.get(), spec.issuer ? X509_get_subject_name(spec.issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Tells the extension builder who the issuer and the subject are; a self-signed certificate
  // plays both parts.
  X509V3_set_ctx(&ctx, spec.issuer ? spec.issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("extension failed: " + value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (!spec.dns_names.empty()) {
    std::string names;
    // Joins the names in OpenSSL's configuration syntax: "a.test" and "b.test" become
    // "DNS:a.test,DNS:b.test".
    for (const auto& dns : spec.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    add(NID_subject_alt_name, names);
  }
  // Signing comes last because the signature covers all the fields and extensions set above; a
  // later change would invalidate it.
  if (X509_sign(cert.get(), spec.issuer_key ? spec.issuer_key : key, EVP_sha256()) <= 0) {
    throw std::runtime_error("signing failed");
  }
  return cert;
}

// Runs the writer on a memory BIO and returns what it wrote. The writer must return a positive
// value on success, as the PEM_write_bio functions do.
template <class Write>
std::string ToText(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (write(bio.get()) <= 0) throw std::runtime_error("PEM writing failed");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // The data pointer belongs to the BIO and carries no terminating zero, so the bytes are copied
  // by length before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(len));
}

inline std::string Der(X509* cert) {
  // Given a null pointer, i2d_X509 allocates the buffer itself, and the caller must release it
  // with OPENSSL_free.
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  OPENSSL_free(out);
  return der;
}
// Encodes the SubjectPublicKeyInfo structure, algorithm included, which is the same content
// PublicKeyPem wraps in base64.
inline std::string PublicKeyDer(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  int len = i2d_PUBKEY(key, &out);
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  OPENSSL_free(out);
  return der;
}

inline std::string CertificatePem(X509* cert) {
  return ToText([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
}
// "RSA PRIVATE KEY" (PKCS#1) or "EC PRIVATE KEY" (SEC1).
inline std::string TraditionalKeyPem(EVP_PKEY* key) {
  // A null cipher leaves the key unencrypted, so no password or callback is needed.
  return ToText([&](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}
// "PRIVATE KEY" (PKCS#8, unencrypted).
inline std::string Pkcs8Pem(EVP_PKEY* key) {
  return ToText([&](BIO* b) {
    return PEM_write_bio_PKCS8PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}
// "RSA PRIVATE KEY" with the legacy AES-256-CBC encryption under the password.
inline std::string LegacyEncryptedKeyPem(EVP_PKEY* key, const std::string& password) {
  // The password is passed with its length, so OpenSSL neither prompts for one nor stops at a zero
  // byte.
  return ToText([&](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(
        b, key, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(password.data()),
        static_cast<int>(password.size()), nullptr, nullptr);
  });
}
inline std::string PublicKeyPem(EVP_PKEY* key) {
  return ToText([&](BIO* b) { return PEM_write_bio_PUBKEY(b, key); });
}

}  // namespace orv::test_support::pki
