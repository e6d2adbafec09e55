/*
 * Checks the limits, lifetimes and key separation of the caches, mostly by counting how often a
 * compute callback runs or by reading Size and FromCache. Tests that build their own cache start
 * empty, and those about expiry drive it with a hand-moved clock instead of sleeping. Tests that
 * go through Compile use the process-wide caches, whose entries outlast a single test.
 */
#include "gatewaylib/regexp/cache.hpp"

#include <gtest/gtest.h>

namespace orv::gatewaylib::regexp {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  SteadyTime now{};
  // The lambda reads `now` through this, so the FakeClock must outlive the cache and stay at one
  // address; the tests declare it before the cache.
  CacheSettings Settings(std::size_t max_entries = kDefaultMaxEntries) {
    CacheSettings s;
    s.max_entries = max_entries;
    s.clock = [this] { return now; };
    return s;
  }
};

KeyBuilder Key(std::string_view pattern, std::string_view input) {
  KeyBuilder k;
  k.AppendTag(Mode::kLeftmostFirst).AppendString(pattern).AppendString(input);
  return k;
}

TEST(RegexpCaches, KeysOfUpTo1024BytesAreCached) {
  for (std::size_t size : {1024u, 1025u}) {
    ResultCache<bool> cache;
    int computed = 0;
    const std::string pattern = "^/api/";
    // 6 pattern bytes plus 1,018 or 1,019 input bytes make 1,024 or 1,025; the tag and the length
    // prefixes do not count.
    KeyBuilder key = Key(pattern, std::string(size - pattern.size(), 'x'));
    ASSERT_EQ(key.ContentSize(), size);
    // The second call is a hit only if the first stored its result, so computed stops at 1 at the
    // limit and reaches 2 above it.
    for (int i = 0; i < 2; ++i) cache.Do(key, [&] { return ++computed > 0; });
    EXPECT_EQ(computed, size == 1024 ? 1 : 2) << size;
    EXPECT_EQ(cache.Size(), size == 1024 ? 1u : 0u) << size;
  }
}

TEST(RegexpCaches, ResultsOfUpTo2048BytesOrElementsAreStored) {
  for (std::size_t size : {2048u, 2049u}) {
    ResultCache<std::string> texts;
    texts.Do(Key("p", "s"), [&] { return std::string(size, 'r'); });
    EXPECT_EQ(texts.Size(), size == 2048 ? 1u : 0u) << size;
    ResultCache<std::vector<std::string>> lists;
    // The elements are empty strings: a list is measured by its element count, not its bytes.
    auto got = lists.Do(Key("p", "s"), [&] { return std::vector<std::string>(size); });
    EXPECT_EQ(got.size(), size);  // returned either way
    EXPECT_EQ(lists.Size(), size == 2048 ? 1u : 0u) << size;
  }
}

TEST(RegexpCaches, ArgumentListsNeverShareAKey) {
  EXPECT_NE(Key("a", "bc").UnsafeKey(), Key("ab", "c").UnsafeKey());
  KeyBuilder minus_one, two, first, longest;
  minus_one.AppendString("p").AppendString("s").AppendInt(-1);
  two.AppendString("p").AppendString("s").AppendInt(2);
  EXPECT_NE(minus_one.UnsafeKey(), two.UnsafeKey());
  first.AppendTag(Mode::kLeftmostFirst).AppendString("p");
  longest.AppendTag(Mode::kLongest).AppendString("p");
  EXPECT_NE(first.UnsafeKey(), longest.UnsafeKey());

  // Through the package caches: n = -1 and n = 2 on the same input give their own answers.
  auto re = Compile("o").value();
  EXPECT_EQ(re.FindAllString("foo boo", -1).size(), 4u);
  EXPECT_EQ(re.FindAllString("foo boo", 2).size(), 2u);
  // Asked again after the n = 2 answer was stored, so a key without n would return two matches
  // here.
  EXPECT_EQ(re.FindAllString("foo boo", -1).size(), 4u);
}

TEST(RegexpCaches, CompiledPatternsLiveSixtySeconds) {
  FakeClock clock;
  CompileCache cache(Mode::kLeftmostFirst, clock.Settings());
  EXPECT_FALSE(cache.Do("^a+$").value().FromCache);
  clock.now += 59s;
  EXPECT_TRUE(cache.Do("^a+$").value().FromCache);  // a hit does not extend the entry
  // This lands exactly on the expiry, 60 s after the add; an entry whose expiry equals now is
  // already dead.
  clock.now += 1s;
  EXPECT_FALSE(cache.Do("^a+$").value().FromCache);
  EXPECT_TRUE(cache.Do("^a+$").value().FromCache);

  auto bad = cache.Do("a(");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("missing )"), std::string::npos) << bad.error().message;
  EXPECT_EQ(cache.Size(), 1u);  // errors are not stored
}

TEST(RegexpCaches, ASwitchedOffCacheComputesEveryCall) {
  CacheSettings off;
  off.enabled = false;
  CompileCache compile(Mode::kLeftmostFirst, off);
  compile.Do("a");
  EXPECT_FALSE(compile.Do("a").value().FromCache);
  ResultCache<bool> results(off);
  int computed = 0;
  for (int i = 0; i < 2; ++i) results.Do(Key("a", "b"), [&] { return ++computed > 0; });
  EXPECT_EQ(computed, 2);
}

TEST(RegexpCaches, EntriesAreBoundedOldestFirst) {
  FakeClock clock;
  ResultCache<std::string> cache(clock.Settings(3));
  auto value = [](std::string v) { return [v] { return v; }; };
  // Added at 0, 1, 2 and 3 s; with room for three, k4 pushes out k1.
  for (const char* k : {"k1", "k2", "k3", "k4"}) {
    cache.Do(Key("p", k), value(k));
    clock.now += 1s;
  }
  EXPECT_EQ(cache.Size(), 3u);
  // Adding k1 again drops k2, now the oldest, so k4 is still held for the next check.
  EXPECT_EQ(cache.Do(Key("p", "k1"), value("recomputed")), "recomputed");  // k1 was dropped
  EXPECT_EQ(cache.Do(Key("p", "k4"), value("recomputed")), "k4");

  // The clock goes from 4 s to 64 s, which is just when the youngest entry, k1 added again at 4 s,
  // expires.
  clock.now += 60s;  // all expired: the next add clears them
  cache.Do(Key("p", "k5"), value("k5"));
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(RegexpCaches, LongestOnAHitLeavesLaterHitsLeftmostFirst) {
  // Leftmost-first takes the first alternative that matches, x, and longest takes xy, so the text
  // found shows which mode answered.
  const std::string pattern = "x|xy";
  auto first = Compile(pattern).value();
  auto hit = Compile(pattern).value();
  ASSERT_TRUE(hit.FromCache);
  hit.Longest();
  EXPECT_EQ(hit.FindStringSubmatch("xy"), (std::vector<std::string>{"xy"}));
  auto later = Compile(pattern).value();
  EXPECT_TRUE(later.FromCache);
  EXPECT_EQ(later.GetMode(), Mode::kLeftmostFirst);
  // The longest result stored just before does not answer a leftmost-first caller.
  EXPECT_EQ(later.FindStringSubmatch("xy"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(first.FindStringSubmatch("xy"), (std::vector<std::string>{"x"}));
  EXPECT_FALSE(CompilePOSIX(pattern).value().FromCache);  // POSIX compilations are apart
}

}  // namespace
}  // namespace orv::gatewaylib::regexp
