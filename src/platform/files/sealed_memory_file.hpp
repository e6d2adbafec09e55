#pragma once
// Bytes held in an anonymous in-memory file, sealed so that nothing can change, grow or shrink
// them any more, and mapped read-only into the process. The same pages serve two ways: read as
// bytes through the mapping, or sent by the kernel straight from the descriptor (sendfile),
// without being copied through the process.
//
//   auto file = SealedMemoryFile::Create("live-apis", bytes);    // one copy, into the file
//   std::string_view text = (*file)->Bytes();                      // no copy
//   sendfile(socket, (*file)->Descriptor(), &offset, text.size());
#include <memory>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::files {

class SealedMemoryFile {
 public:
  // A file named `name` (shown in /proc, for people looking at the process) holding `bytes`.
  // Fails with the system's reason when the kernel refuses the file, its sealing or its mapping.
  static Result<std::shared_ptr<const SealedMemoryFile>> Create(std::string_view name,
                                                                std::string_view bytes);
  ~SealedMemoryFile();
  SealedMemoryFile(const SealedMemoryFile&) = delete;
  SealedMemoryFile& operator=(const SealedMemoryFile&) = delete;

  int Descriptor() const { return fd_; }
  // The file's bytes, read through the mapping; valid as long as this object lives.
  std::string_view Bytes() const { return {data_, size_}; }

 private:
  SealedMemoryFile(int fd, const char* data, std::size_t size)
      : fd_(fd), data_(data), size_(size) {}

  int fd_;
  const char* data_;  // null for an empty file, which is not mapped
  std::size_t size_;
};

}  // namespace orv::platform::files
