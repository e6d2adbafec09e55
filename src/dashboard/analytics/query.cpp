/*
 * Turns an analytics query into a Unix time range, a cache key and a verdict on how many filters
 * it combines. UnixSeconds normalises one calendar position, and RangeOf applies it to both ends.
 * CacheKey looks through a small per-thread memo first and only on a miss writes the query out as
 * JSON and digests it. The memo and the digest context are thread-local, so they need no lock.
 */
#include "dashboard/analytics/query.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include <openssl/evp.h>

#include "dashboard/analytics/log.hpp"
#include "lib/record/civil.hpp"
#include "lib/record/json.hpp"

namespace orv::dashboard::analytics {
namespace {

// Rounds towards minus infinity where C++ division rounds towards zero: for -1 and 12, q is 0 with
// remainder -1, the signs differ, and the result is -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

constexpr std::int64_t kEndSlack = 23 * 3600 + 59 * 60;

}  // namespace

std::int64_t UnixSeconds(const SimpleDate& date) {
  std::int64_t months = static_cast<std::int64_t>(date.Month) - 1;
  std::int64_t year = date.Year + FloorDiv(months, 12);
  // Month 0 gives months = -1, so the year drops by one and the month becomes -1 + 12 + 1 = 12.
  auto month = static_cast<unsigned>(months - FloorDiv(months, 12) * 12 + 1);
  // Counting from the first of the month lets Day run past either end: day 0 of March 2020 is one
  // day before 1 March, 29 February.
  std::int64_t days = record::DaysFromCivil(year, month, 1) + (date.Day - 1);
  return days * 86400 + static_cast<std::int64_t>(date.Hour) * 3600;
}

TimeRange RangeOf(const Query& query) {
  return {UnixSeconds(query.Start), UnixSeconds(query.End) + kEndSlack};
}

namespace {

// MD5, fetched once (EVP_Digest looks the algorithm up anew on every call); null when the
// library has none.
const EVP_MD* Md5() {
  // A failed fetch is remembered too: the null stays for the life of the process.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

// The MD5 of `text` into `digest`, in a context the thread keeps for its next digest.
bool Md5Of(std::string_view text, unsigned char* digest, unsigned int* size) {
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
      EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_MD_CTX* ctx = context.get();
  // The null checks must come first, since && stops at the first failure. Initialising again
  // discards whatever the context held from the previous digest.
  return Md5() != nullptr && ctx != nullptr && EVP_DigestInit_ex2(ctx, Md5(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 &&
         EVP_DigestFinal_ex(ctx, digest, size) == 1;
}

Result<std::string> DigestOf(const Query& query) {
  std::string text = record::ToJson(query);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!Md5Of(text, digest, &size)) {
    Log().Error("Could not generate JSON representation of query");
    return Fail("could not digest the query");
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xf];
  }
  return hex;
}

// The keys of the last queries of one thread; the newest replaces the oldest.
struct KeyMemo {
  static constexpr std::size_t kSize = 8;
  std::array<std::pair<Query, std::string>, kSize> entries;  // an empty key: unused
  std::size_t next = 0;
};

}  // namespace

Result<std::string> CacheKey(const Query& query) {
  thread_local KeyMemo memo;
  for (const auto& [kept, key] : memo.entries) {
    // An unused slot holds a default Query, which equals a default query asked for; without the
    // test for an empty key that caller would get an empty string.
    if (!key.empty() && kept == query) return key;
  }
  auto key = DigestOf(query);
  // A failure is not kept, so the next call for the same query tries again.
  if (key) {
    memo.entries[memo.next] = {query, *key};
    memo.next = (memo.next + 1) % KeyMemo::kSize;
  }
  return key;
}

bool IsMultiMatch(const Query& query, bool say) {
  auto log = Log();
  auto debug = [&](std::string_view text) {
    if (say) log.Debug(text);
  };
  const auto& m = query.Match;
  if (!m.In.empty()) {
    debug("Matching on: In");
    return true;
  }
  if (m.Tags.size() > 1) {
    debug("Matching on: Multiple tags");
    return true;
  }
  // A single tag is one factor like the others: one tag plus a key makes 2 and returns true, one
  // tag alone returns false.
  int factors = m.Tags.size() == 1 ? 1 : 0;
  if (!m.Key.empty()) {
    debug("-- Key");
    ++factors;
  }
  if (!m.APIID.empty()) {
    debug("-- APIID");
    ++factors;
  }
  if (!m.Country.empty()) {
    debug("-- Country");
    ++factors;
  }
  if (!m.Path.empty()) {
    debug("-- Group: Path");
    ++factors;
  }
  if (factors < 2) return false;
  debug("Matching on: Multiple other factors");
  return true;
}

}  // namespace orv::dashboard::analytics
