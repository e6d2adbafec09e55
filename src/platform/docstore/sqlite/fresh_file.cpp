#include "platform/docstore/sqlite/fresh_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/docstore/sqlite/db.hpp"

namespace orv::platform::docstore::sqlite {
namespace {

std::unexpected<Error> SystemFailure(std::string_view what, const std::string& path, int error) {
  return Fail(std::string(what) + " " + path + ": " + std::strerror(error), ErrorKind::kUnavailable);
}

constexpr std::string_view kAsideMark = ".new.";
constexpr const char* kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

std::string AsideName(const std::string& path) {
  static std::atomic<unsigned> next{0};
  return path + std::string(kAsideMark) + std::to_string(::getpid()) + "." +
         std::to_string(next.fetch_add(1, std::memory_order_relaxed));
}

void RemoveAside(const std::string& aside) {
  for (const char* suffix : kCompanionSuffixes) ::unlink((aside + suffix).c_str());
}

// Reads the digits at the front of `text` into `number` and drops them; false when there are
// none or too many.
bool TakeNumber(std::string_view& text, long long& number) {
  std::size_t n = 0;
  number = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) {
    if (n == 18) return false;
    number = number * 10 + (text[n] - '0');
    ++n;
  }
  text.remove_prefix(n);
  return n > 0;
}

// The process id in the name of a file made aside for `base` ("<base>.new.<pid>.<n>" followed
// by nothing or a companion suffix), or 0 for any other name.
pid_t AsideCreator(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return 0;
  name.remove_prefix(base.size());
  if (!name.starts_with(kAsideMark)) return 0;
  name.remove_prefix(kAsideMark.size());
  long long pid = 0;
  long long serial = 0;
  if (!TakeNumber(name, pid) || !name.starts_with('.')) return 0;
  name.remove_prefix(1);
  if (!TakeNumber(name, serial)) return 0;
  for (std::string_view suffix : kCompanionSuffixes) {
    if (name == suffix) return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
  }
  return 0;
}

// False only when no process `pid` exists (one of another user is running too).
bool Runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Waits until what was written to `path` (a file or a directory) is on the disk.
Status Sync(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemFailure("opening", path, errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return SystemFailure("syncing", path, error);
  return Ok();
}

// The new file at `aside`, without waits for the disk and without a journal, a log or shared
// memory beside it (the connection holds the file alone): the tables are written straight into
// it, then its header is switched to WAL mode, which the connections opened later use.
Status WriteAside(const std::string& aside, const std::string& schema) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(aside.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
  if (rc == SQLITE_OK) {
    const std::string sql =
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; " +
        schema + "; PRAGMA journal_mode=WAL";
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  Status written = Ok();
  if (rc != SQLITE_OK) written = std::unexpected(SqliteError(db, "making " + aside));
  if (sqlite3_close(db) != SQLITE_OK && written) {
    written = std::unexpected(SqliteError(db, "closing " + aside));
  }
  return written;
}

}  // namespace

void RemoveLeftoversOfEndedCreations(const std::string& path) {
  const std::filesystem::path file(path);
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  const std::string base = file.filename().string();
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    const pid_t creator = AsideCreator(name, base);
    if (creator != 0 && !Runs(creator)) ::unlink(it->path().c_str());
  }
}

Result<bool> CreateDatabaseFile(const std::string& path, const std::string& schema) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) == 0) return false;
  if (errno != ENOENT) return SystemFailure("looking for", path, errno);
  const std::string aside = AsideName(path);
  RemoveAside(aside);
  if (auto written = WriteAside(aside, schema); !written) {
    RemoveAside(aside);
    return std::unexpected(written.error());
  }
  if (auto synced = Sync(aside, 0); !synced) {
    RemoveAside(aside);
    return std::unexpected(synced.error());
  }
  // Never over a file another opener made meanwhile: that one may already hold writes.
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    RemoveAside(aside);
    if (error == EEXIST) return false;
    return SystemFailure("moving a new database file to", path, error);
  }
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  if (auto synced = Sync(directory, O_DIRECTORY); !synced) return std::unexpected(synced.error());
  return true;
}

}  // namespace orv::platform::docstore::sqlite
