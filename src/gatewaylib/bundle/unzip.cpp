#include "gatewaylib/bundle/unzip.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace orv::gatewaylib::bundle {
namespace {

namespace fs = std::filesystem;

// The entry's place inside `folder`; none for a name that is absolute or climbs out.
std::optional<fs::path> InsideFolder(const fs::path& folder, std::string_view name) {
  fs::path relative(name);
  if (name.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  fs::path normal = relative.lexically_normal();
  if (normal.empty() || *normal.begin() == "..") return std::nullopt;
  return folder / normal;
}

bool IsLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
    return false;
  }
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

}  // namespace

Status UnpackZip(std::string_view bytes, const std::string& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail("zip: " + why, ErrorKind::kInvalidArgument);
  }
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    zip_source_free(source);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail("zip: " + why, ErrorKind::kInvalidArgument);
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, &zip_discard);

  const fs::path root(folder);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive.get(), i, 0);
    std::string name = raw_name ? raw_name : "";
    auto target = InsideFolder(root, name);
    if (!target) return Fail("illegal file path in bundle: " + name, ErrorKind::kInvalidArgument);
    if (IsLink(archive.get(), i)) {
      return Fail("link entries are not accepted in bundle: " + name, ErrorKind::kInvalidArgument);
    }
    std::error_code fs_error;
    if (name.ends_with('/')) {
      fs::create_directories(*target, fs_error);
      if (fs_error) return Fail(fs_error.message(), ErrorKind::kInternal);
      fs::permissions(*target, fs::perms::owner_all, fs_error);
      continue;
    }
    fs::create_directories(target->parent_path(), fs_error);
    if (fs_error) return Fail(fs_error.message(), ErrorKind::kInternal);
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive.get(), i, 0),
                                                             &zip_fclose);
    if (!entry) return Fail("zip: " + std::string(zip_strerror(archive.get())), ErrorKind::kInvalidArgument);
    std::ofstream out(*target, std::ios::binary | std::ios::trunc);
    if (!out) return Fail("open " + target->string() + ": cannot write", ErrorKind::kInternal);
    char buffer[16384];
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
      if (n < 0) return Fail("zip: " + std::string(zip_file_strerror(entry.get())), ErrorKind::kInvalidArgument);
      if (n == 0) break;
      out.write(buffer, n);
    }
    out.close();
    if (!out) return Fail("write " + target->string() + " failed", ErrorKind::kInternal);
  }
  return Ok();
}

}  // namespace orv::gatewaylib::bundle
