// Files below a directory on disk, with the names of its files known from memory.
//
// The index holds the path of every regular file and symbolic link below the root and is
// rebuilt whenever inotify reports a change in one of the watched directories, so a request
// for a path that is no file (every route that is not a static file) costs no system call.
// A path in the index is opened beneath the root at each request, so the bytes served are the
// current ones and a file deleted a moment ago is never served. Trees larger than the index's
// bound, or that cannot be watched, are looked up on disk at each request instead.
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/http/message/files.hpp"
#include "platform/http/message/url.hpp"

namespace orv::platform::http {
namespace {

// Beyond this many entries the tree is not indexed (and not watched) at all.
constexpr std::size_t kMaxIndexed = 100000;
// Files larger than this are refused rather than read into memory whole.
constexpr off_t kMaxFileBytes = off_t{1} << 30;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `relative` (no leading "/") for reading beneath the directory `dir`: neither ".." nor
// a symbolic link may lead out of it. -1 when it cannot.
int OpenBeneath(int dir, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

std::optional<File> ReadOpened(int fd, std::string name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // cut short while being read: serve what is there
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return File{std::move(name), std::make_shared<const std::string>(std::move(content)),
              st.st_mtime};
}

// Looks paths up by view, without making a string of them first.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const {
    return std::hash<std::string_view>{}(path);
  }
};

class IndexedDisk final : public FileSource {
 public:
  explicit IndexedDisk(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (root_fd_ < 0 || inotify_fd_ < 0 || wake_fd_ < 0) return;  // looked up on disk
    Rebuild();
    watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
  }

  ~IndexedDisk() override {
    if (watcher_.joinable()) {
      watcher_.request_stop();
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
      watcher_.join();
    }
    for (int fd : {root_fd_, inotify_fd_, wake_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::optional<File> Open(std::string_view path) const override {
    if (root_fd_ < 0) return std::nullopt;
    // The static-file step hands over clean paths: those are looked up as they are.
    std::string cleaned;
    std::string_view clean = path;
    if (!path.starts_with('/') || !IsCleanPath(path)) {
      cleaned = CleanPath(std::string("/") + std::string(path));
      clean = cleaned;
    }
    {
      std::shared_lock lock(mu_);
      if (indexed_ && !paths_.contains(clean)) return std::nullopt;
    }
    if (clean == "/") return std::nullopt;  // the root is a directory
    Fd fd(OpenBeneath(root_fd_, std::string(clean.substr(1))));
    if (fd.get() < 0) return std::nullopt;
    return ReadOpened(fd.get(), std::string(clean));
  }

 private:
  // Walks the tree, watching every directory before listing it, so that a file made in a new
  // directory is either listed or reported afterwards.
  void Rebuild() {
    std::unordered_set<std::string, PathHash, std::equal_to<>> paths;
    bool complete = true;
    std::vector<std::string> dirs{""};
    while (!dirs.empty() && complete) {
      std::string dir = std::move(dirs.back());
      dirs.pop_back();
      std::string full = root_ + dir;
      constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                        IN_DONT_FOLLOW | IN_EXCL_UNLINK;
      if (::inotify_add_watch(inotify_fd_, full.c_str(), kEvents) < 0) {
        complete = false;
        break;
      }
      std::error_code ec;
      for (std::filesystem::directory_iterator it(full, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::string name = dir + "/" + it->path().filename().string();
        auto status = it->symlink_status(ec);
        if (ec) break;
        if (std::filesystem::is_directory(status)) {
          dirs.push_back(name);
        } else if (std::filesystem::is_regular_file(status) ||
                   std::filesystem::is_symlink(status)) {
          paths.insert(std::move(name));
        }
        if (paths.size() + dirs.size() > kMaxIndexed) {
          complete = false;
          break;
        }
      }
      // A directory that vanished while listed is reported by its watch; others stop us.
      if (ec && ec != std::errc::no_such_file_or_directory) complete = false;
    }
    std::unique_lock lock(mu_);
    indexed_ = complete;
    if (!complete) paths.clear();
    paths_ = std::move(paths);
  }

  void Watch(const std::stop_token& stop) {
    alignas(inotify_event) char events[16384];
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (stop.stop_requested()) break;
      bool changed = false;
      while (::read(inotify_fd_, events, sizeof events) > 0) changed = true;
      // Every change, whatever it was, gives a fresh index: trees served this way are small
      // and change seldom, and a rebuild is never wrong where an edit could drift.
      if (changed) Rebuild();
    }
    std::unique_lock lock(mu_);
    indexed_ = false;
  }

  std::string root_;
  int root_fd_ = -1;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  mutable std::shared_mutex mu_;
  bool indexed_ = false;  // false: every path is looked up on disk
  std::unordered_set<std::string, PathHash, std::equal_to<>> paths_;
  std::jthread watcher_;
};

}  // namespace

std::shared_ptr<FileSource> DiskFiles(std::string root) {
  return std::make_shared<IndexedDisk>(std::move(root));
}

}  // namespace orv::platform::http
