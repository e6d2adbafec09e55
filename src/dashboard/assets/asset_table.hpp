#pragma once
// Internal: the table that the build's asset packer generates.
#include <cstddef>
#include <span>

namespace orv::dashboard::assets::detail {

struct EmbeddedFile {
  const char* name;           // full name in the store, e.g. "webclient/dist/404.html"
  const unsigned char* data;  // one gzip member of the file's bytes
  std::size_t size;           // of `data`
  long long mod_time;         // Unix seconds
};

std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace orv::dashboard::assets::detail
