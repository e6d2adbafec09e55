/*
 * Checks that a sealed file shows the same bytes through its mapping and its descriptor, and that
 * attempts to alter it fail. The sizes run from empty to 3 MiB.
 */
#include "platform/files/sealed_memory_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orv::platform::files {
namespace {

std::string ReadFromDescriptor(int fd, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    // pread takes its own offset; a plain read would start where Create's writing left the
    // descriptor, at the end.
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

TEST(SealedMemoryFile, HoldsTheBytesBothThroughItsMappingAndItsDescriptor) {
  std::string large(3 << 20, 'a');
  // Steps of 4099 bytes put the marks at shifting places within 4096-byte pages, so mixed-up pages
  // would show.
  for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>(i % 251);
  for (const std::string& bytes :
       {std::string(), std::string("x"), std::string("a\0b", 3), large}) {
    auto file = SealedMemoryFile::Create("test", bytes);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ((*file)->Bytes(), bytes);
    struct stat st {};
    ASSERT_EQ(::fstat((*file)->Descriptor(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
    // Asks for one byte more than expected, so a file that is too long would fail too.
    EXPECT_EQ(ReadFromDescriptor((*file)->Descriptor(), bytes.size() + 1), bytes);
  }
}

TEST(SealedMemoryFile, RefusesEveryChange) {
  auto file = SealedMemoryFile::Create("test", "kept bytes");
  ASSERT_TRUE(file) << file.error().message;
  const int fd = (*file)->Descriptor();
  EXPECT_EQ(::pwrite(fd, "X", 1, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::ftruncate(fd, 2), 0);
  // Both directions are tried: 2 would shrink the ten bytes, 100 would grow them.
  EXPECT_NE(::ftruncate(fd, 100), 0);
  EXPECT_EQ(::mmap(nullptr, 10, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  // The seals themselves are sealed: none can be added.
  EXPECT_NE(::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW), 0);
  EXPECT_EQ((*file)->Bytes(), "kept bytes");
}

}  // namespace
}  // namespace orv::platform::files
