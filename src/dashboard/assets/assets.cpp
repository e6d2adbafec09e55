/*
 * Gives out the embedded gzip-packed files by name and lists their directories. The first lookup
 * builds one index over the packer's table: a hash map from full name to entry, used by Asset,
 * FindAsset and AssetInfo, and a tree of path parts, used by AssetDir. A hit in the map goes
 * through ReadOnce, which unpacks the file with BindataRead on first demand and keeps the outcome.
 * The index does not change once built and each entry has its own once_flag, so threads can look
 * files up at the same time.
 */
#include "dashboard/assets/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "dashboard/assets/asset_table.hpp"
#include "lib/quote/quote.hpp"

namespace orv::dashboard::assets {
namespace {

using detail::EmbeddedFile;

constexpr std::uint32_t kFileMode = 0644;

// One part of a path. `file` is set where a packed name ends and stays null for a directory. The
// std::less<> comparison lets AssetDir search children by view.
struct Node {
  const EmbeddedFile* file = nullptr;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
};

struct Unpacked {
  std::shared_ptr<const std::string> bytes;  // handed out shared, never changed
  BindataFileInfo info;
};

// A packed file and, once it has been read, what reading it gave: the bytes never change, so
// each file is decompressed at most once.
struct Entry {
  const EmbeddedFile* file;
  std::once_flag once;
  // Empty until ReadOnce has run. A failure is kept as well, so a damaged file is not tried again.
  std::optional<Result<Unpacked>> read;
};

// Looks names up by view, without making a string of them first.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

struct Index {
  // The once_flag makes an Entry impossible to copy or move, so it is held by pointer; that also
  // lets ReadOnce change an entry reached through the const index.
  std::unordered_map<std::string, std::unique_ptr<Entry>, NameHash, std::equal_to<>> by_name;
  Node root;

  Index() {
    auto files = detail::EmbeddedFiles();
    by_name.reserve(files.size());
    for (const auto& f : files) {
      if (!f.name) continue;
      by_name.emplace(f.name, std::make_unique<Entry>(&f));
      Node* node = &root;
      std::string_view rest = f.name;
      // "webclient/dist/404.html" makes the nodes "webclient", "dist" and "404.html". In the last
      // round there is no slash, substr takes all that is left, and the loop stops on the node
      // that gets the file.
      for (;;) {
        size_t slash = rest.find('/');
        auto& child = node->children[std::string(rest.substr(0, slash))];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      node->file = &f;
    }
  }
};

// Built on first use, then only read.
const Index& TheIndex() {
  // The language runs this initialisation once, and threads that arrive meanwhile wait for it.
  static const Index index;
  return index;
}

std::string Slashed(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Result<Unpacked> Read(const EmbeddedFile& f) {
  auto bytes = BindataRead(std::string_view(reinterpret_cast<const char*>(f.data), f.size), f.name);
  if (!bytes) return std::unexpected(bytes.error());
  auto size = static_cast<std::int64_t>(bytes->size());
  return Unpacked{std::make_shared<const std::string>(std::move(*bytes)),
                  BindataFileInfo(f.name, size, kFileMode, static_cast<std::time_t>(f.mod_time))};
}

// Callers that come while the file is being unpacked wait for the result. The reference stays good
// because entries are not removed from the index.
const Result<Unpacked>& ReadOnce(Entry& entry) {
  std::call_once(entry.once, [&entry] { entry.read = Read(*entry.file); });
  return *entry.read;
}

}  // namespace

Result<std::string> BindataRead(std::string_view data, std::string_view name) {
  auto fail = [&](std::string_view why) {
    return Fail("Read " + quote::Quoted(name) + ": " + std::string(why));
  };
  // The fixed part of a gzip header is ten bytes, starting with 31, 139 and method 8 for deflate.
  // Testing it first gives input that is too short the header error and not "unexpected EOF".
  if (data.size() < 10 || static_cast<unsigned char>(data[0]) != 31 ||
      static_cast<unsigned char>(data[1]) != 139 || static_cast<unsigned char>(data[2]) != 8) {
    return fail("gzip: invalid header");
  }
  z_stream zs{};
  // 15 allows the largest window; adding 16 makes zlib expect a gzip wrapper and check its
  // trailer.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("gzip: cannot start");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Takes only what this round produced: if 5004 bytes came out, avail_out is 11380 and 16384 -
    // 11380 = 5004.
    out.append(chunk, sizeof chunk - zs.avail_out);
  } while (rc == Z_OK);
  std::string message = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  // Only this code means that the trailer was reached and matched. Input that is cut short stops
  // with another code and falls through to "unexpected EOF".
  if (rc == Z_STREAM_END) return out;
  if (rc == Z_DATA_ERROR) {
    // zlib has one code for all damaged data, so its message text decides which error is told.
    if (message == "incorrect data check" || message == "incorrect length check") {
      return fail("gzip: invalid checksum");
    }
    if (message == "incorrect header check" || message == "unknown compression method") {
      return fail("gzip: invalid header");
    }
    return fail("flate: corrupt input");
  }
  return fail("unexpected EOF");
}

Result<std::string> Asset(std::string_view name) {
  const auto& index = TheIndex();
  auto it = index.by_name.find(Slashed(name));
  if (it == index.by_name.end()) return Fail("Asset " + std::string(name) + " not found");
  const auto& unpacked = ReadOnce(*it->second);
  if (!unpacked) {
    return Fail("Asset " + std::string(name) + " can't read by error: " + unpacked.error().message);
  }
  return *unpacked->bytes;
}

std::optional<SharedAsset> FindAsset(std::string_view name) {
  const auto& index = TheIndex();
  // Only a name with a backslash pays for a converted copy; any other is looked up by view.
  auto it = name.find('\\') == std::string_view::npos ? index.by_name.find(name)
                                                      : index.by_name.find(Slashed(name));
  if (it == index.by_name.end()) return std::nullopt;
  const auto& unpacked = ReadOnce(*it->second);
  if (!unpacked) return std::nullopt;
  return SharedAsset{unpacked->bytes, unpacked->info.ModTime()};
}

Result<BindataFileInfo> AssetInfo(std::string_view name) {
  const auto& index = TheIndex();
  auto it = index.by_name.find(Slashed(name));
  if (it == index.by_name.end()) return Fail("AssetInfo " + std::string(name) + " not found");
  // The size is the unpacked length, so asking for information unpacks the file too and can fail
  // for the same reasons.
  const auto& unpacked = ReadOnce(*it->second);
  if (!unpacked) {
    return Fail("AssetInfo " + std::string(name) +
                " can't read by error: " + unpacked.error().message);
  }
  return unpacked->info;
}

Result<std::vector<std::string>> AssetDir(std::string_view name) {
  const Node* node = &TheIndex().root;
  if (!name.empty()) {
    std::string path = Slashed(name);
    std::string_view rest = path;
    for (;;) {
      size_t slash = rest.find('/');
      // A trailing slash leaves an empty last part: "webclient/dist/" asks for a child named ""
      // and is not found.
      auto it = node->children.find(rest.substr(0, slash));
      if (it == node->children.end()) return Fail("Asset " + std::string(name) + " not found");
      node = it->second.get();
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (node->file) return Fail("Asset " + std::string(name) + " not found");
  std::vector<std::string> names;
  names.reserve(node->children.size());
  for (const auto& [child, _] : node->children) names.push_back(child);
  return names;
}

}  // namespace orv::dashboard::assets
