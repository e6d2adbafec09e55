/*
 * Runs DiskFiles against a real directory tree in the temporary directory, with its watcher thread
 * at work. Changes to the tree are made through the file system, as another process would make
 * them. New paths are awaited, because they are found only after the index is rebuilt; removed
 * paths and changed contents are checked at once, because each Open goes to the disk for the
 * bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/message/files.hpp"

namespace orv::platform::http {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree: "root" is served, and "outside.txt" lies beside it as the file that
// must stay out of reach.
class DiskFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; leftovers under the same
    // name are cleared first.
    base_ = fs::temp_directory_path() / ("orv-disk-files-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "assets");
    Put(root_ / "assets" / "app.css", "body{}");
    Put(base_ / "outside.txt", "secret");
    // Comes after the files are written, so the first index already lists app.css and no wait is
    // needed.
    files_ = DiskFiles(root_.string());
  }
  void TearDown() override {
    // Destroying the source stops and joins its watcher before the tree it watches is deleted.
    files_.reset();
    fs::remove_all(base_);
  }
  static void Put(const fs::path& path, std::string_view content) {
    // The temporary stream closes at the end of this statement, so the content is readable as soon
    // as Put returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  std::optional<std::string> Read(std::string_view path) {
    auto file = files_->Open(path);
    if (!file) return std::nullopt;
    return *file->content;
  }
  // A file made while serving is seen once the change notice has been handled, which takes
  // the watcher a moment; the deadline only bounds a failure.
  bool SeenWithin(std::string_view path, std::chrono::seconds limit) {
    // The steady clock keeps the limit unaffected by changes of the system time.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (files_->Open(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  fs::path base_, root_;
  std::shared_ptr<FileSource> files_;
};

TEST_F(DiskFilesTest, ServesTheCurrentBytesOfFilesThatExist) {
  auto css = files_->Open("/assets/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(*css->content, "body{}");
  EXPECT_EQ(css->name, "/assets/app.css");
  EXPECT_GT(css->mod_time, 0);
  // Rewriting a file in place is not among the watched events; the new content is seen because
  // Open reads the file anew.
  Put(root_ / "assets" / "app.css", "body{color:red}");
  EXPECT_EQ(Read("/assets/app.css"), "body{color:red}");
  // Without a leading slash, and with "//" and "/./", the path is cleaned to "/assets/app.css"
  // before the lookup.
  EXPECT_EQ(Read("assets//./app.css"), "body{color:red}");
  EXPECT_EQ(Read("/assets"), std::nullopt);  // a directory
  EXPECT_EQ(Read("/"), std::nullopt);
  EXPECT_EQ(Read("/missing.js"), std::nullopt);
}

TEST_F(DiskFilesTest, SeesFilesAddedAndRemovedWhileServing) {
  fs::create_directories(root_ / "new" / "deeper");
  Put(root_ / "new" / "deeper" / "page.html", "<p>new</p>");
  Put(root_ / "late.txt", "late");
  EXPECT_TRUE(SeenWithin("/new/deeper/page.html", std::chrono::seconds(10)));
  EXPECT_TRUE(SeenWithin("/late.txt", std::chrono::seconds(10)));

  // A deleted file is never served, not even before its change notice is handled.
  fs::remove(root_ / "late.txt");
  // No waiting here: a stale index still lists the path, but opening it on disk fails.
  EXPECT_EQ(Read("/late.txt"), std::nullopt);
  fs::remove_all(root_ / "new");
  EXPECT_EQ(Read("/new/deeper/page.html"), std::nullopt);
  fs::rename(root_ / "assets" / "app.css", root_ / "assets" / "moved.css");
  EXPECT_EQ(Read("/assets/app.css"), std::nullopt);
  EXPECT_TRUE(SeenWithin("/assets/moved.css", std::chrono::seconds(10)));
}

TEST_F(DiskFilesTest, NoPathLeavesTheServedDirectory) {
  fs::create_symlink(base_ / "outside.txt", root_ / "absolute-link.txt");
  fs::create_symlink("../outside.txt", root_ / "relative-link.txt");
  fs::create_symlink("assets/app.css", root_ / "inner-link.css");
  // The walk records this link itself and does not enter it, so paths below it are not in the
  // index.
  fs::create_directory_symlink(base_, root_ / "dir-link");
  EXPECT_TRUE(SeenWithin("/inner-link.css", std::chrono::seconds(10)));
  EXPECT_EQ(Read("/inner-link.css"), "body{}");  // a link that stays inside is followed
  for (const char* path : {"/../outside.txt", "../outside.txt", "/assets/../../outside.txt",
                           "/absolute-link.txt", "/relative-link.txt", "/dir-link/outside.txt"}) {
    EXPECT_EQ(Read(path), std::nullopt) << path;
  }
}

TEST(DiskFiles, AMissingRootServesNothing) {
  // The root cannot be opened, so no watcher starts and Open returns nothing at once.
  auto files = DiskFiles("/nonexistent/orv-disk-files-root");
  EXPECT_FALSE(files->Open("/index.html"));
}

}  // namespace
}  // namespace orv::platform::http
