#include "lib/bytes/put_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orv::lib {
namespace {

// Every size on both sides of the word and half-word paths: the bytes land exactly where they
// belong, the end returned is right after them, and the bytes around them are left as they were.
TEST(PutBytes, CopiesEverySizeExactlyIntoItsRoom) {
  std::string source;
  for (int i = 0; i < 40; ++i) source.push_back(static_cast<char>('a' + i % 26));
  for (std::size_t size = 0; size <= source.size(); ++size) {
    SCOPED_TRACE(size);
    std::string room(size + 16, '#');
    char* end = PutBytes(room.data() + 8, std::string_view(source).substr(0, size));
    EXPECT_EQ(end, room.data() + 8 + size);
    EXPECT_EQ(room, std::string(8, '#') + source.substr(0, size) + std::string(8, '#'));
  }
}

}  // namespace
}  // namespace orv::lib
