/*
 * Reads and writes whole files with plain POSIX calls and turns a failed call into an error that
 * names the step, the path and the system's reason. WriteWholeFile opens the file and leaves the
 * writing to WriteAll, which also serves callers that hold a descriptor of their own.
 */
#include "platform/files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace orv::platform::files {
namespace {

std::unexpected<Error> StepFailed(std::string_view step, const std::string& path, int code,
                                  Reason reason) {
  return Fail(std::string(step) + " " + path + ": " + ErrnoText(code, reason));
}

}  // namespace

std::string ErrnoText(int code, Reason reason) {
  std::string text = std::strerror(code);
  // The cast matters because tolower is undefined for negative char values.
  if (reason == Reason::kLowerCase && !text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::string> ReadWholeFile(const std::string& path, Reason reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StepFailed("open", path, errno, reason);
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason is kept first.
      int saved = errno;
      ::close(fd);
      return StepFailed("read", path, saved, reason);
    }
    // A read of zero bytes marks the end of the file.
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Status WriteAll(int fd, std::string_view bytes, Reason reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText(errno, reason));
    }
    // A write may take only part of the bytes: if 4 of 10 are taken, the next call starts at
    // offset 4 with 6 left.
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Status WriteWholeFile(const std::string& path, std::string_view text, WriteOptions options) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
  if (fd < 0) return StepFailed("open", path, errno, options.reason);
  // open applies the mode only to a file it creates, and then less the umask; fchmod sets it
  // exactly, and before any text is written.
  if (options.existing == ExistingMode::kReplace && ::fchmod(fd, options.mode) != 0) {
    int saved = errno;
    ::close(fd);
    return StepFailed("chmod", path, saved, options.reason);
  }
  if (auto written = WriteAll(fd, text, options.reason); !written) {
    ::close(fd);
    return Fail("write " + path + ": " + written.error().message);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return StepFailed("close", path, errno, options.reason);
  return Ok();
}

}  // namespace orv::platform::files
