/*
 * Checks the secure helpers from three sides: fixed known answers for the digests and MACs,
 * agreement between HmacSha256Key and HmacSha256 over many sizes, and properties of the random
 * source and the comparison. The reserve tests depend on state that outlives a single call, since
 * each thread keeps its own partly used reserve. The fork test therefore fills that reserve before
 * it forks.
 */
#include "lib/secure/secure.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "lib/secure/hmac_key.hpp"

namespace orv::secure {
namespace {

TEST(Secure, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(ConstantTimeEquals("", "x"));
  // The lengths are given because a plain literal would end at the NUL, leaving "a" on both sides
  // and hiding the difference behind it.
  EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  // A difference in any one byte, in whole words and in the bytes after them, by any bit.
  for (std::size_t size = 1; size <= 40; ++size) {
    // Sizes 1 to 40 cover every remainder after the eight-byte words: size 13, for one, is a whole
    // word and five single bytes.
    const std::string text = RandomBytes(size);
    EXPECT_TRUE(ConstantTimeEquals(text, std::string(text)));
    for (std::size_t at = 0; at < size; ++at) {
      // The lowest and the highest bit of a byte.
      for (unsigned char bit : {0x01, 0x80}) {
        std::string other = text;
        other[at] = static_cast<char>(other[at] ^ bit);
        EXPECT_FALSE(ConstantTimeEquals(text, other)) << size << " " << at;
      }
    }
  }
}

TEST(Secure, RandomBytesHaveTheLengthAskedFor) {
  EXPECT_EQ(RandomBytes(0), "");
  auto a = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, RandomBytes(32));
}

TEST(Secure, ReservedBytesAreNeverHandedOutTwice) {
  EXPECT_EQ(ReserveRandomBytes(0), "");
  // From an empty reserve of 4096 bytes this takes all 4096, refills, and takes 904 more.
  EXPECT_EQ(ReserveRandomBytes(5000).size(), 5000u);  // more than one refill at once
  std::set<std::string> pads;
  // 32,000 bytes in all, over seven times the reserve. The set drops duplicates, so 1000 entries
  // mean that no two pads were equal.
  for (int i = 0; i < 1000; ++i) pads.insert(ReserveRandomBytes(32));  // several refills
  EXPECT_EQ(pads.size(), 1000u);
}

TEST(Secure, AForkedChildDoesNotRepeatTheParentsReserve) {
  ReserveRandomBytes(32);  // the reserve now holds bytes the child would inherit
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child only reports its bytes through the pipe and leaves by _exit, so it neither runs the
  // remaining tests nor the parent's exit handlers.
  if (child == 0) {
    std::string bytes = ReserveRandomBytes(32);
    ssize_t n = ::write(pipe_fds[1], bytes.data(), bytes.size());
    ::_exit(n == 32 ? 0 : 1);
  }
  // Taken from the place in the reserve where the child's inherited copy also stood, so without
  // the fork handler both would get the same 32 bytes.
  std::string from_parent = ReserveRandomBytes(32);
  std::string from_child(32, '\0');
  ssize_t got = 0;
  // A pipe read may return fewer bytes than asked for, so they are gathered until all 32 are
  // there.
  while (got < 32) {
    ssize_t n = ::read(pipe_fds[0], from_child.data() + got, 32 - got);
    if (n <= 0) break;
    got += n;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_EQ(got, 32);
  EXPECT_NE(from_child, from_parent);
}

}  // namespace
}  // namespace orv::secure

namespace orv::secure {
namespace {

TEST(Secure, Sha256HexMatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Known answers: RFC 4231 cases 1, 2 and 6 (a key longer than a block) and the empty key.
TEST(Secure, HmacSha256MatchesKnownAnswers) {
  struct Case {
    std::string key;
    std::string text;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    std::string hex;
    // Unsigned, so that the shift gives an index from 0 to 15: the byte 0xb0 becomes "b" and then
    // "0". A negative char would index before the digits.
    for (unsigned char b : HmacSha256(c.key, c.text)) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.mac) << c.text;
  }
}

// A prepared key signs as HmacSha256 does (known answers above) for keys and texts around
// the block size, a key longer than a block hashed first; also from several threads at once.
TEST(Secure, HmacSha256KeySignsAsHmacSha256) {
  const std::vector<std::size_t> key_sizes = {0, 1, 32, 63, 64, 65, 131};
  // SHA-256 appends at least nine bytes, so a 55-byte tail still fits its 64-byte block and 56
  // spills into another; 119 is 64 + 55, the same edge one block later.
  const std::vector<std::size_t> text_sizes = {0, 1, 55, 56, 63, 64, 65, 119, 1000};
  for (std::size_t k : key_sizes) {
    std::string key(k, '\0');
    for (std::size_t i = 0; i < k; ++i) key[i] = static_cast<char>(i * 7 + 3);
    const HmacSha256Key signer(key);
    for (std::size_t t : text_sizes) {
      std::string text(t, '\0');
      for (std::size_t i = 0; i < t; ++i) text[i] = static_cast<char>(i * 13 + k);
      EXPECT_EQ(signer.Mac(text), HmacSha256(key, text)) << k << " " << t;
    }
  }
  const HmacSha256Key shared("a signing key of the portal's cookies");
  std::vector<std::thread> threads;
  // One slot for each thread, so the counts need no lock; they are read only after the joins.
  std::vector<int> wrong(4, 0);
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < 300; ++i) {
        std::string text = std::to_string(n) + ":" + std::to_string(i);
        if (shared.Mac(text) != HmacSha256("a signing key of the portal's cookies", text)) {
          ++wrong[n];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orv::secure
