/*
 * Opens a zip archive held in memory, checks its entries and hands out their content, either one
 * file as a string or the whole tree on disk. UnpackZip runs the full path: Open, then Check, then
 * UnpackInto. Names go through NormalInside wherever they are used, so lookup, checking and
 * unpacking agree on where an entry belongs. Read and UnpackInto both draw their bytes through
 * Stream, which counts what really comes out against the limits. The libzip handle belongs to
 * ZipArchive and is released in its destructor.
 */
#include "gatewaylib/bundle/unzip.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace orv::gatewaylib::bundle {
namespace {

namespace fs = std::filesystem;

// The entry's place relative to the folder; none for a name that is absolute or climbs out.
std::optional<fs::path> NormalInside(std::string_view name) {
  fs::path relative(name);
  if (name.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  fs::path normal = relative.lexically_normal();
  // After normalising, a relative path that climbs out has ".." as its first part, so one look is
  // enough: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused.
  if (normal.empty() || *normal.begin() == "..") return std::nullopt;
  return normal;
}

bool IsLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return false;
  }
  // Entries made on Unix keep the file mode in the upper 16 bits. A link of mode 0120777 has the
  // attributes 0xA1FF0000, and the shift gives back 0xA1FF, which S_ISLNK recognises. For other
  // systems those bits are not read as a mode.
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

std::string EntryName(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, 0);
  // A name that cannot be had becomes empty, which NormalInside refuses.
  return raw != nullptr ? raw : "";
}

Status EntryTooLarge(const std::string& name, std::uint64_t limit) {
  return Fail("bundle entry " + name + " is larger than " + std::to_string(limit) + " bytes",
              ErrorKind::kInvalidArgument);
}

Status BundleTooLarge(std::uint64_t limit) {
  return Fail("bundle is larger than " + std::to_string(limit) + " bytes unpacked",
              ErrorKind::kInvalidArgument);
}

Status UnzipFailure(const char* why) {
  return Fail("zip: " + std::string(why != nullptr ? why : "unknown error"),
              ErrorKind::kInvalidArgument);
}

}  // namespace

ZipArchive::ZipArchive(zip* archive, const ZipLimits& limits)
    : archive_(archive), limits_(limits) {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = EntryName(archive_, i);
    if (name.ends_with('/')) continue;
    // Assigning lets a later entry replace an earlier one of the same normal name: "a" and then
    // "x/../a" leave "a" at the second index. Names that NormalInside refuses are left out, so
    // Read cannot find them; Check is what reports them.
    if (auto normal = NormalInside(name)) files_[normal->generic_string()] = i;
  }
}

// Discarding frees the handle and its source without writing anything back.
ZipArchive::~ZipArchive() { zip_discard(archive_); }

Result<std::unique_ptr<ZipArchive>> ZipArchive::Open(std::string_view bytes,
                                                     const ZipLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* opened = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (opened == nullptr) {
    // Only a successful open hands the source over to the archive; after a failed one it must be
    // freed here.
    if (source != nullptr) zip_source_free(source);
    // The reason is copied into the message before zip_error_fini releases the error's own text.
    auto failed = UnzipFailure(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(failed.error());
  }
  zip_error_fini(&error);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<ZipArchive>(new ZipArchive(opened, limits));
}

Status ZipArchive::Check() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_entries) {
    return Fail("bundle has more than " + std::to_string(limits_.max_entries) + " entries",
                ErrorKind::kInvalidArgument);
  }
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = EntryName(archive_, i);
    if (!NormalInside(name)) {
      return Fail("illegal file path in bundle: " + name, ErrorKind::kInvalidArgument);
    }
    if (IsLink(archive_, i)) {
      return Fail("link entries are not accepted in bundle: " + name,
                  ErrorKind::kInvalidArgument);
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, i, 0, &stat) != 0) {
      return UnzipFailure(zip_strerror(archive_));
    }
    if ((stat.valid & ZIP_STAT_SIZE) == 0) continue;  // held to the limits as it is read
    if (stat.size > limits_.max_entry_bytes) return EntryTooLarge(name, limits_.max_entry_bytes);
    total += stat.size;
    // The limit itself is allowed. With the defaults, four entries of 64 MiB reach exactly 256 MiB
    // and pass, and a fifth brings 320 MiB and is refused.
    if (total > limits_.max_total_bytes) return BundleTooLarge(limits_.max_total_bytes);
  }
  return Ok();
}

// The size is counted anew for each entry, while total belongs to the caller: UnpackInto shares
// one over all entries, Read starts from zero on each call.
template <typename Sink>
Status ZipArchive::Stream(std::uint64_t index, const std::string& name, std::uint64_t& total,
                          Sink&& sink) const {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive_, index, 0),
                                                           &zip_fclose);
  if (!entry) return UnzipFailure(zip_strerror(archive_));
  std::uint64_t size = 0;
  char buffer[16384];
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) return UnzipFailure(zip_file_strerror(entry.get()));
    if (n == 0) return Ok();
    size += static_cast<std::uint64_t>(n);
    total += static_cast<std::uint64_t>(n);
    // Both limits are tested before the block goes to the sink, so the sink never receives bytes
    // past a limit, though earlier blocks have already been delivered.
    if (size > limits_.max_entry_bytes) return EntryTooLarge(name, limits_.max_entry_bytes);
    if (total > limits_.max_total_bytes) return BundleTooLarge(limits_.max_total_bytes);
    if (auto written = sink(buffer, static_cast<std::size_t>(n)); !written) return written;
  }
}

Result<std::string> ZipArchive::Read(std::string_view name) const {
  auto normal = NormalInside(name);
  // A name that is refused and a name that is absent both end as files_.end(), and so give the
  // same kNotFound.
  auto found = normal ? files_.find(normal->generic_string()) : files_.end();
  if (found == files_.end()) {
    return Fail("open " + std::string(name) + ": no such file in bundle", ErrorKind::kNotFound);
  }
  std::string content;
  std::uint64_t total = 0;
  auto read = Stream(found->second, std::string(name), total, [&](const char* data, std::size_t n) {
    content.append(data, n);
    return Ok();
  });
  if (!read) return std::unexpected(read.error());
  return content;
}

// Check must have passed first, since the number of entries and the link rule are not tested here.
// After a failure, whatever was already written stays in the folder.
Status ZipArchive::UnpackInto(const std::string& folder) const {
  const fs::path root(folder);
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = EntryName(archive_, i);
    auto relative = NormalInside(name);
    if (!relative) return Fail("illegal file path in bundle: " + name, ErrorKind::kInvalidArgument);
    const fs::path target = root / *relative;
    std::error_code fs_error;
    if (name.ends_with('/')) {
      fs::create_directories(target, fs_error);
      if (fs_error) return Fail(fs_error.message(), ErrorKind::kInternal);
      fs::permissions(target, fs::perms::owner_all, fs_error);
      continue;
    }
    // An archive need not list its folders, or may list them after their files, so the parent is
    // made for each file.
    fs::create_directories(target.parent_path(), fs_error);
    if (fs_error) return Fail(fs_error.message(), ErrorKind::kInternal);
    // Truncating makes the last of several entries with the same path win, in line with the index
    // kept in files_. An empty entry never reaches the sink, so opening the file is what creates
    // it.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return Fail("open " + target.string() + ": cannot write", ErrorKind::kInternal);
    auto streamed = Stream(i, name, total, [&](const char* data, std::size_t n) -> Status {
      out.write(data, static_cast<std::streamsize>(n));
      if (!out) return Fail("write " + target.string() + " failed", ErrorKind::kInternal);
      return Ok();
    });
    if (!streamed) return streamed;
    out.close();
    // Buffered bytes may reach the disk only on close, so a full disk can show up as late as here.
    if (!out) return Fail("write " + target.string() + " failed", ErrorKind::kInternal);
  }
  return Ok();
}

Status UnpackZip(std::string_view bytes, const std::string& folder, const ZipLimits& limits) {
  auto archive = ZipArchive::Open(bytes, limits);
  if (!archive) return std::unexpected(archive.error());
  if (auto checked = (*archive)->Check(); !checked) return checked;
  return (*archive)->UnpackInto(folder);
}

}  // namespace orv::gatewaylib::bundle
