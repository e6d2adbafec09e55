#include "gatewaylib/certs/pem.hpp"

#include <openssl/evp.h>

#include <memory>

#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"

namespace orv::gatewaylib::certs {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kLegacyCipher = "AES-256-CBC";

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Position of the next "-----BEGIN " that starts a line, from `from` on.
std::size_t FindBegin(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kBegin, from); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

// Splits off the next line (without its line end).
std::string_view NextLine(std::string_view& rest) {
  std::size_t eol = rest.find('\n');
  std::string_view line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
  return TrimRight(line);
}

// The block whose "BEGIN" line starts `text`, and how many bytes it spans; nullopt when it is
// malformed.
std::optional<std::pair<PemBlock, std::size_t>> DecodeOne(std::string_view text) {
  std::string_view rest = text;
  std::string_view begin_line = NextLine(rest);
  if (!begin_line.ends_with(kDashes) || begin_line.size() < kBegin.size() + kDashes.size()) {
    return std::nullopt;
  }
  PemBlock block;
  block.type = begin_line.substr(kBegin.size(), begin_line.size() - kBegin.size() - kDashes.size());
  const std::string end_line = "-----END " + block.type + "-----";

  // Headers: "Name: value" lines up to the first line without a colon (a blank line).
  std::string_view after_headers = rest;
  while (!rest.empty()) {
    std::string_view probe = rest;
    std::string_view line = NextLine(probe);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    block.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    rest = probe;
    after_headers = rest;
  }
  rest = after_headers;
  std::string body;
  while (true) {
    if (rest.empty()) return std::nullopt;  // no END line
    std::string_view line = NextLine(rest);
    if (line == end_line) break;
    if (line.starts_with(kDashes)) return std::nullopt;  // another block's marker
    for (char c : line) {
      if (c != ' ' && c != '\t') body.push_back(c);
    }
  }
  if (!base64::StdDecodeInto(body, block.bytes)) return std::nullopt;
  return std::make_pair(std::move(block), text.size() - rest.size());
}

std::string HexUpper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER, CipherDeleter>;

// Runs the legacy cipher over `input`: the key comes from the password and the IV's first 8
// bytes, as OpenSSL derives it for encrypted PEM.
Result<std::string> RunLegacyCipher(const EVP_CIPHER* cipher, std::string_view iv,
                                    std::string_view password, std::string_view input,
                                    bool encrypt) {
  unsigned char key[EVP_MAX_KEY_LENGTH];
  if (EVP_BytesToKey(cipher, EVP_md5(), reinterpret_cast<const unsigned char*>(iv.data()),
                     reinterpret_cast<const unsigned char*>(password.data()),
                     static_cast<int>(password.size()), 1, key, nullptr) <= 0) {
    return Fail("cannot derive the PEM encryption key");
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key,
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1) {
    OPENSSL_cleanse(key, sizeof(key));
    return Fail("cannot set up the PEM cipher");
  }
  OPENSSL_cleanse(key, sizeof(key));
  std::string out(input.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)), '\0');
  int written = 0, last = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), out_bytes, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out_bytes + written, &last) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(encrypt ? "PEM encryption failed" : std::string(kIncorrectPassword));
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

std::string_view PemBlock::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

std::vector<PemBlock> DecodePemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::size_t at = FindBegin(text, 0);
  while (at != std::string_view::npos) {
    auto decoded = DecodeOne(text.substr(at));
    if (!decoded) {
      at = FindBegin(text, at + 1);
      continue;
    }
    blocks.push_back(std::move(decoded->first));
    at = FindBegin(text, at + decoded->second);
  }
  return blocks;
}

std::string EncodePem(const PemBlock& block) {
  std::string out = "-----BEGIN " + block.type + "-----\n";
  for (const auto& [name, value] : block.headers) out += name + ": " + value + "\n";
  if (!block.headers.empty()) out += "\n";
  std::string body = base64::StdEncode(block.bytes);
  for (std::size_t i = 0; i < body.size(); i += 64) {
    out.append(body, i, 64);
    out += "\n";
  }
  out += "-----END " + block.type + "-----\n";
  return out;
}

bool IsLegacyEncrypted(const PemBlock& block) { return !block.Header("DEK-Info").empty(); }

Result<PemBlock> EncryptLegacyPemBlock(std::string type, std::string_view der,
                                       std::string_view password) {
  Cipher cipher(EVP_CIPHER_fetch(nullptr, std::string(kLegacyCipher).c_str(), nullptr));
  if (!cipher) return Fail("the PEM cipher is not available");
  std::string iv = secure::RandomBytes(16);
  auto sealed = RunLegacyCipher(cipher.get(), iv, password, der, true);
  if (!sealed) return std::unexpected(sealed.error());
  return PemBlock{.type = std::move(type),
                  .headers = {{"Proc-Type", "4,ENCRYPTED"},
                              {"DEK-Info", std::string(kLegacyCipher) + "," + HexUpper(iv)}},
                  .bytes = std::move(*sealed)};
}

Result<std::string> DecryptLegacyPemBlock(const PemBlock& block, std::string_view password) {
  std::string_view info = block.Header("DEK-Info");
  std::size_t comma = info.find(',');
  if (comma == std::string_view::npos) return Fail("malformed DEK-Info header");
  std::string name(Trim(info.substr(0, comma)));
  Cipher cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  if (!cipher || EVP_CIPHER_get_mode(cipher.get()) != EVP_CIPH_CBC_MODE) {
    return Fail("unknown encryption mode " + name);
  }
  auto iv = HexDecode(Trim(info.substr(comma + 1)));
  if (!iv || static_cast<int>(iv->size()) != EVP_CIPHER_get_iv_length(cipher.get()) ||
      iv->size() < 8) {
    return Fail("incorrect IV size");
  }
  if (block.bytes.empty() ||
      block.bytes.size() % static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher.get())) != 0) {
    return Fail("encrypted PEM data is not a multiple of the block size");
  }
  return RunLegacyCipher(cipher.get(), *iv, password, block.bytes, false);
}

}  // namespace orv::gatewaylib::certs
