#pragma once
// Reading and unpacking a bundle archive. Before anything is read or written, its entries are
// checked: their number and declared sizes against `ZipLimits`, and their names and kinds
// (names climbing out of the folder, absolute or through "..", and link entries are refused).
// Reading and unpacking hold each entry to the limits again by the bytes that come out, so an
// entry whose header understates it stops there too. Folders are made inside the folder as
// files need them.
//
//   auto archive = ZipArchive::Open(bytes);
//   if (archive && (*archive)->Check()) auto manifest = (*archive)->Read("manifest.json");
//   if (auto st = UnpackZip(bytes, "/var/orv/middleware/bundles/a_1f2e"); !st) ...
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/errors/error.hpp"

struct zip;

namespace orv::gatewaylib::bundle {

// What one archive may hold. Errors name the limit passed: "bundle has more than 4096
// entries", "bundle entry <name> is larger than 67108864 bytes", "bundle is larger than
// 268435456 bytes unpacked" (kInvalidArgument).
struct ZipLimits {
  std::size_t max_entries = 4096;
  std::uint64_t max_entry_bytes = std::uint64_t{64} << 20;
  std::uint64_t max_total_bytes = std::uint64_t{256} << 20;
};

class ZipArchive {
 public:
  // Opens the archive in `bytes` (kept by reference: they must outlive it); fails with
  // "zip: <reason>" when it is no zip archive.
  static Result<std::unique_ptr<ZipArchive>> Open(std::string_view bytes,
                                                  const ZipLimits& limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The entries' number, declared sizes, names and kinds, in archive order; the first failure
  // ("illegal file path in bundle: <name>", "link entries are not accepted in bundle: <name>",
  // or a limit's).
  Status Check() const;
  // The content of the file entry whose name is `name` (both read as lexically normal paths;
  // the last such entry, as unpacking leaves it); kNotFound when there is none.
  Result<std::string> Read(std::string_view name) const;
  // Writes every entry under `folder`, after Check; the first failure stops it.
  Status UnpackInto(const std::string& folder) const;

 private:
  ZipArchive(zip* archive, const ZipLimits& limits);
  // Streams entry `index` to `sink` (a block at a time), holding it to the entry limit and
  // `total` (bytes already out) to the total limit.
  template <typename Sink>
  Status Stream(std::uint64_t index, const std::string& name, std::uint64_t& total,
                Sink&& sink) const;

  zip* archive_;
  ZipLimits limits_;
  std::map<std::string, std::uint64_t> files_;  // normal name -> index of its last entry
};

// Open, Check and UnpackInto in one (the first failure is returned).
Status UnpackZip(std::string_view archive, const std::string& folder,
                 const ZipLimits& limits = {});

}  // namespace orv::gatewaylib::bundle
