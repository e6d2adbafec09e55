/*
 * Builds a read-only block of bytes in an in-memory file: Create makes the file, writes the bytes,
 * seals it and maps it, in that order. A failure on the way closes the descriptor and returns an
 * error naming the step. On success the object owns both descriptor and mapping and releases them
 * in its destructor.
 */
#include "platform/files/sealed_memory_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/files.hpp"

namespace orv::platform::files {
namespace {

// Newer kernels log a warning for an in-memory file that does not say whether it may be
// executed; older C library headers do not know the flag, and older kernels refuse it.
constexpr unsigned kNotExecutable = 0x0008U;

std::unexpected<Error> StepFailed(std::string_view step, std::string_view name, int code) {
  return Fail(std::string(step) + " " + std::string(name) + ": " + ErrnoText(code));
}

int CreateMemoryFile(const std::string& name) {
  const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  int fd = ::memfd_create(name.c_str(), flags | kNotExecutable);
  // EINVAL may mean that the kernel does not know the extra flag, so a second try goes without it.
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name.c_str(), flags);
  return fd;
}

}  // namespace

Result<std::shared_ptr<const SealedMemoryFile>> SealedMemoryFile::Create(std::string_view name,
                                                                         std::string_view bytes) {
  const std::string file_name(name);
  const int fd = CreateMemoryFile(file_name);
  if (fd < 0) return StepFailed("memfd_create", name, errno);
  // The caller's errno arrives by value, so the close here cannot change the reported reason.
  auto failed = [&](std::string_view step, int code) {
    ::close(fd);
    return StepFailed(step, name, code);
  };
  if (auto written = WriteAll(fd, bytes); !written) {
    ::close(fd);
    return Fail("write " + file_name + ": " + written.error().message);
  }
  // Must follow the write, since F_SEAL_WRITE refuses later ones; F_SEAL_SEAL then fixes the set
  // of seals.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return failed("seal", errno);
  }
  const char* data = nullptr;
  // mmap refuses a length of zero, so an empty file keeps a null pointer.
  if (!bytes.empty()) {
    void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return failed("mmap", errno);
    data = static_cast<const char*>(mapped);
  }
  return std::shared_ptr<const SealedMemoryFile>(new SealedMemoryFile(fd, data, bytes.size()));
}

SealedMemoryFile::~SealedMemoryFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  ::close(fd_);
}

}  // namespace orv::platform::files
