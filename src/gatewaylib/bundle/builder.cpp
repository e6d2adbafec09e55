/*
 * Packs the files a manifest lists, and the manifest itself, into one zip archive on disk.
 * BuildBundle checks the manifest, joins the listed files' bytes in list order, and takes both the
 * MD5 and the optional signature over that one string, so the order of the file list is part of
 * what a loader must reproduce. Both results are stored in the manifest in memory, which is
 * therefore serialised into the archive only afterwards; the manifest on disk stays as it was.
 * Listed paths are opened as given, so relative ones resolve against the process's working
 * directory, not the manifest's folder.
 */
#include "gatewaylib/bundle/builder.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "gatewaylib/bundle/zip_writer.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"
#include "lib/sigverify/sigverify.hpp"

namespace orv::gatewaylib::bundle {
namespace {

log::Entry BuilderLog() { return log::Get().WithField("prefix", "orv"); }

// An empty file gives an empty string, not an error: inserting no characters sets the fail bit on
// `content`, while the check below looks at `in`.
Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": cannot read", ErrorKind::kNotFound);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Fail("read " + path + " failed", ErrorKind::kInternal);
  return content.str();
}

// The folders a listed file lies in, each once, before the file.
void AddFolders(const std::string& name, std::set<std::string>& made,
                std::vector<ZipEntry>& entries) {
  // "a/b/c.py" yields "a/" and then "a/b/", so parents come before children; a name without a
  // slash adds nothing.
  for (auto slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string folder = name.substr(0, slash + 1);
    if (folder != "/" && made.insert(folder).second) entries.push_back({folder, ""});
  }
}

}  // namespace

Status ValidateManifest(const apidef::BundleManifest& manifest) {
  for (const auto& path : manifest.FileList) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
      return Fail("Referencing a nonexistent file: " + path, ErrorKind::kNotFound);
    }
  }
  const auto& hooks = manifest.CustomMiddleware;
  // The auth check is a single hook and counts when it has a name; the lists count by length,
  // whatever their entries hold.
  std::size_t count = (hooks.AuthCheck.Name.empty() ? 0 : 1) + hooks.Pre.size() +
                      hooks.Post.size() + hooks.PostKeyAuth.size() + hooks.Response.size();
  if (count == 0) return Fail("No hooks defined", ErrorKind::kInvalidArgument);
  if (hooks.Driver.empty()) return Fail("No driver specified", ErrorKind::kInvalidArgument);
  return Ok();
}

Status BuildBundle(const BuilderInputs& in, std::istream& confirm) {
  BuilderLog().Info("Building bundle using '" + in.manifest_path + "'");
  auto text = ReadWhole(in.manifest_path);
  if (!text) return Fail("Couldn't load manifest file", ErrorKind::kNotFound);
  apidef::BundleManifest manifest;
  if (auto decoded = record::FromJson(*text, manifest); !decoded) return decoded;
  if (auto valid = ValidateManifest(manifest); !valid) return valid;
  if (in.bundle_path == kDefaultBundlePath) {
    BuilderLog().Warning("Using default bundle path '" + in.bundle_path + "'");
  }

  std::string content;
  for (const auto& path : manifest.FileList) {
    auto file = ReadWhole(path);
    if (!file) return std::unexpected(file.error());
    content += *file;
  }
  manifest.Checksum = secure::Md5Hex(content);

  // A key wins over skip_signing, and with a key `confirm` is not read.
  if (!in.key_path.empty()) {
    auto signer = sigverify::LoadPrivateKeyFromFile(in.key_path);
    if (!signer) return std::unexpected(signer.error());
    auto signature = (*signer)->Sign(content);
    if (!signature) return std::unexpected(signature.error());
    manifest.Signature = base64::StdEncode(*signature);
    BuilderLog().Info("Signing bundle with key '" + in.key_path + "'");
  } else if (in.skip_signing) {
    BuilderLog().Warning("The bundle will be unsigned");
  } else {
    BuilderLog().Warning("The bundle will be unsigned, type \"y\" or \"yes\" to confirm:");
    std::string answer;
    std::getline(confirm, answer);
    // Just the first character decides: "y" and "yes" go on, while "Y", an empty line and end of
    // input abort.
    if (answer.empty() || answer.front() != 'y') {
      BuilderLog().Error("Aborting");
      return Fail("Aborting", ErrorKind::kFailedPrecondition);
    }
  }

  std::vector<ZipEntry> entries;
  std::set<std::string> folders;
  for (const auto& path : manifest.FileList) {
    AddFolders(path, folders, entries);
    auto file = ReadWhole(path);
    if (!file) return std::unexpected(file.error());
    entries.push_back({path, std::move(*file)});
  }
  entries.push_back({"manifest.json", record::ToJson(manifest)});
  auto archive = WriteZip(entries);
  if (!archive) return std::unexpected(archive.error());

  {
    std::ofstream out(in.bundle_path, std::ios::binary | std::ios::trunc);
    out.write(archive->data(), static_cast<std::streamsize>(archive->size()));
    out.close();
    // Tested after close(), so a failure while flushing the last bytes is reported too.
    if (!out) return Fail("write " + in.bundle_path + " failed", ErrorKind::kInternal);
  }
  // The archive is already written here, so a mode that cannot be set does not fail the build.
  std::error_code ignored;
  std::filesystem::permissions(in.bundle_path, std::filesystem::perms(0755), ignored);
  BuilderLog().Info("Wrote '" + in.bundle_path + "' (" + std::to_string(archive->size()) +
                    " bytes)");
  return Ok();
}

}  // namespace orv::gatewaylib::bundle
