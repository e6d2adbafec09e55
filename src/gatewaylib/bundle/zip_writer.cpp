/*
 * Builds a zip archive in a growing memory buffer and returns its bytes. WriteZip adds the entries
 * in order, closes the archive so that libzip writes it into the buffer, then reads the buffer
 * back. Failing steps return an error rather than a partial archive.
 */
#include "gatewaylib/bundle/zip_writer.hpp"

#include <zip.h>

namespace orv::gatewaylib::bundle {
namespace {

// Call this before zip_discard, because the error text belongs to the archive.
Error ZipFailure(zip_t* archive) {
  return Error(std::string("zip: ") + zip_strerror(archive), ErrorKind::kInternal);
}

}  // namespace

Result<std::string> WriteZip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return Fail("zip: cannot make a buffer", ErrorKind::kInternal);
  // Closing or discarding the archive drops its own reference to the buffer; this extra one keeps
  // the bytes alive until the last zip_source_free.
  zip_source_keep(buffer);  // read back after the archive is closed
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return Fail("zip: cannot open the archive", ErrorKind::kInternal);
  }
  for (const auto& entry : entries) {
    if (entry.name.ends_with('/')) {
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        Error failed = ZipFailure(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return std::unexpected(failed);
      }
      continue;
    }
    // The content is not copied, and it is read only in zip_close, so entries must stay unchanged
    // until then.
    zip_source_t* content =
        zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index =
        content ? zip_file_add(archive, entry.name.c_str(), content, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) != 0) {
      // Once zip_file_add succeeds the archive owns the source, so it is freed here only when the
      // add failed. A repeated file name is one such failure.
      if (content && index < 0) zip_source_free(content);
      Error failed = ZipFailure(archive);
      zip_discard(archive);
      zip_source_free(buffer);
      return std::unexpected(failed);
    }
  }
  if (zip_close(archive) != 0) {
    Error failed = ZipFailure(archive);
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    zip_source_free(buffer);
    return std::unexpected(failed);
  }
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    zip_int64_t read = bytes.empty() ? 0 : zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    // A short or failed read empties the string, so it ends in the error below. An empty entry
    // list does too, as libzip writes no archive without entries.
    if (read != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
  }
  zip_source_free(buffer);
  if (bytes.empty()) return Fail("zip: cannot read the archive back", ErrorKind::kInternal);
  return bytes;
}

}  // namespace orv::gatewaylib::bundle
