/*
 * Gathers text helpers used around a sign-in: splitting credentials out of a header, drawing
 * random letters, reducing text to a slug and walking a JSON document. The helpers are independent
 * of one another, and a failure comes back as empty strings or null, not as an error. Only the
 * random letters rest on shared state, one generator for the process that is guarded by its own
 * mutex.
 */
#include "identitybroker/providers/broker_utils.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "lib/base64/base64.hpp"

namespace orv::identitybroker::providers {
namespace {

constexpr std::string_view kLetterRunes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Keeps empty parts, so n separators give n + 1 parts: "alice:" gives "alice" and "", and empty
// text gives one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> SplitAll(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

struct SharedGenerator {
  std::mutex mutex;
  std::mt19937_64 engine{
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count())};
};

// The function-local static is built, and so seeded from the clock, on the first call; later calls
// go on from the same engine state.
SharedGenerator& Generator() {
  static SharedGenerator generator;
  return generator;
}

// A dropped character vanishes without ending the word, while a separator ends it: "a^b" becomes
// "ab" but "a b" becomes "a-b".
enum class SlugClass { kKept, kDropped, kSeparator };

SlugClass ClassOf(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  if (mask & (U_GC_L_MASK | U_GC_N_MASK)) return SlugClass::kKept;
  if (mask & (U_GC_M_MASK | U_GC_SK_MASK)) return SlugClass::kDropped;
  return SlugClass::kSeparator;
}

}  // namespace

std::pair<std::string, std::string> ExtractBAUsernameAndPasswordFromRequest(
    const platform::http::Request& r) {
  const auto parts = SplitAll(r.headers.Get("Authorization"), ' ');
  if (parts.size() != 2) return {};
  auto decoded = base64::StdDecode(parts[1]);
  if (!decoded) return {};
  // These parts point into `decoded`, so they are copied to strings before it goes out of scope.
  const auto pair = SplitAll(*decoded, ':');
  if (pair.size() != 2) return {};
  return {std::string(pair[0]), std::string(pair[1])};
}

std::string RandStringRunes(std::size_t n) {
  std::string out(n, ' ');
  auto& generator = Generator();
  std::uniform_int_distribution<std::size_t> pick(0, kLetterRunes.size() - 1);
  // Drawing changes the engine, so the whole string is drawn under the lock.
  std::lock_guard lock(generator.mutex);
  for (auto& c : out) c = kLetterRunes[pick(generator.engine)];
  return out;
}

std::string Slug(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const auto source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // NFKD splits an accented letter into its base and a combining mark, which ClassOf then drops,
  // and turns compatibility forms into plain ones, such as superscript two into "2".
  icu::UnicodeString normal = U_SUCCESS(status) ? nfkd->normalize(source, status) : source;
  if (U_FAILURE(status)) normal = source;

  icu::UnicodeString slug;
  bool separator_may_follow = false;
  // Steps by code point, so a surrogate pair is classed once as a whole.
  for (std::int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) {
    const UChar32 c = normal.char32At(i);
    switch (ClassOf(c)) {
      case SlugClass::kKept:
        slug.append(u_tolower(c));
        separator_may_follow = true;
        break;
      case SlugClass::kDropped:
        break;
      case SlugClass::kSeparator:
        if (separator_may_follow) slug.append(static_cast<UChar32>('-'));
        separator_may_follow = false;
        break;
    }
  }
  std::string out;
  slug.toUTF8String(out);
  // A hyphen is added only after a kept character, so there is no leading one and at most one to
  // remove at the end.
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

const record::Json* JsonAtPath(const record::Json& document, std::string_view path) {
  const record::Json* at = &document;
  for (;;) {
    const auto dot = path.find('.');
    const std::string key(path.substr(0, dot));
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    // For "user.name" the dot is at 4, so 5 characters go and "name" is looked up next, inside the
    // value of "user".
    path.remove_prefix(dot + 1);
  }
}

}  // namespace orv::identitybroker::providers
