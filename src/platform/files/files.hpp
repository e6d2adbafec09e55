#pragma once
// Whole files and whole writes on POSIX descriptors. Errors read "<step> <path>: <reason>"
// (step "open", "read", "chmod", "write" or "close"), the reason being the system's text,
// by default with a lower-case first letter: "open conf.json: no such file or directory".
#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

namespace orv::platform::files {

// How the reason in an error reads.
enum class Reason {
  kLowerCase,  // "no such file or directory"
  kAsSystem,   // "No such file or directory", as the C library gives it
};

// The system's text for an errno value.
std::string ErrnoText(int code, Reason reason = Reason::kLowerCase);

// Every byte of the file.
Result<std::string> ReadWholeFile(const std::string& path, Reason reason = Reason::kLowerCase);

// Writes every byte, again after an interrupted or partial write. The error's message is
// the reason alone (callers add what they were writing).
Status WriteAll(int fd, std::string_view bytes, Reason reason = Reason::kLowerCase);

// What happens to the permissions of a file that already exists.
enum class ExistingMode {
  kKeep,     // it keeps its own (only a new file gets the mode)
  kReplace,  // it gets the mode too (a file that holds secrets)
};

struct WriteOptions {
  mode_t mode = 0644;
  ExistingMode existing = ExistingMode::kKeep;
  Reason reason = Reason::kLowerCase;
};

// Creates or truncates the file and writes the text to it.
Status WriteWholeFile(const std::string& path, std::string_view text, WriteOptions options = {});

}  // namespace orv::platform::files
