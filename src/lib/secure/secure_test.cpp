#include "lib/secure/secure.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace orv::secure {
namespace {

TEST(Secure, ConstantTimeEqualsComparesWholeTexts) {
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
  EXPECT_FALSE(ConstantTimeEquals("", "x"));
  EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(Secure, RandomBytesHaveTheLengthAskedFor) {
  EXPECT_EQ(RandomBytes(0), "");
  auto a = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, RandomBytes(32));
}

TEST(Secure, ReservedBytesAreNeverHandedOutTwice) {
  EXPECT_EQ(ReserveRandomBytes(0), "");
  EXPECT_EQ(ReserveRandomBytes(5000).size(), 5000u);  // more than one refill at once
  std::set<std::string> pads;
  for (int i = 0; i < 1000; ++i) pads.insert(ReserveRandomBytes(32));  // several refills
  EXPECT_EQ(pads.size(), 1000u);
}

TEST(Secure, AForkedChildDoesNotRepeatTheParentsReserve) {
  ReserveRandomBytes(32);  // the reserve now holds bytes the child would inherit
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string bytes = ReserveRandomBytes(32);
    ssize_t n = ::write(pipe_fds[1], bytes.data(), bytes.size());
    ::_exit(n == 32 ? 0 : 1);
  }
  std::string from_parent = ReserveRandomBytes(32);
  std::string from_child(32, '\0');
  ssize_t got = 0;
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

}  // namespace
}  // namespace orv::secure
