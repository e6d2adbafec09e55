/*
 * Brings an API's plug-in bundle onto disk, checks it and copies its hooks into the API
 * definition. LoadBundle takes one of two routes: an existing folder goes straight to
 * CheckedManifest, while a downloaded archive first passes CheckArchive in memory, is unpacked,
 * and is then checked again from disk. Both end in AddToSpec, the one step that changes the
 * definition, so an API whose bundle is refused keeps the hook section it came with. VerifyFiles
 * serves archive and folder alike because it reads through a BundleFileReader.
 */
#include "gatewaylib/bundle/bundle.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "gatewaylib/bundle/unzip.hpp"
#include "gatewaylib/coprocess/wire/dispatcher.hpp"
#include "gatewaylib/dlpython/python_dispatcher.hpp"
#include "lib/base64/base64.hpp"
#include "lib/log/logger.hpp"
#include "lib/secure/secure.hpp"
#include "lib/sigverify/sigverify.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::bundle {
namespace {

namespace fs = std::filesystem;

log::Entry MainLog() { return log::Get().WithField("prefix", "main"); }

// Logs the failure with the API's fields and returns the same text as a Status, so callers can
// pass it on or, with a (void) cast, just log. With a cause the text is "message: cause" and the
// cause's kind is kept; with null it is the message alone and kFailedPrecondition.
Status BundleError(const apidef::APIDefinition& api, const Error* error,
                   const std::string& message) {
  std::string text = error ? message + ": " + error->message : message;
  log::Get()
      .Base()
      .WithFields({{"prefix", "main"},
                   {"user_ip", "-"},
                   {"server_name", api.Proxy.TargetURL},
                   {"user_id", "-"},
                   {"org_id", api.OrgID},
                   {"api_id", api.APIID},
                   {"path", "-"}})
      .Error(text);
  return Fail(text, error ? error->kind : ErrorKind::kFailedPrecondition);
}

// Binary mode matters: checksum and signature are taken over the exact bytes.
Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path.string() + ": no such file or directory", ErrorKind::kNotFound);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return Fail("read " + path.string() + " failed", ErrorKind::kInternal);
  return content.str();
}

// Reads one of the bundle's files by its path relative to the bundle.
using BundleFileReader = std::function<Result<std::string>(const fs::path&)>;

// The root is captured by value, so the reader does not depend on `folder` staying alive. Joining
// an absolute path would drop the root, which is why VerifyFiles refuses such names before it
// calls a reader.
BundleFileReader FolderReader(const std::string& folder) {
  return [root = fs::path(folder)](const fs::path& relative) { return ReadFile(root / relative); };
}

// Works on a folder or an archive, depending on `read`. A manifest that cannot be read is returned
// without a log line of its own; one that does not parse is logged here as well.
Result<apidef::BundleManifest> LoadManifest(const std::string& name,
                                            const BundleFileReader& read) {
  MainLog().Info("----> Loading bundle: " + name);
  auto text = read("manifest.json");
  if (!text) return std::unexpected(text.error());
  apidef::BundleManifest manifest;
  if (auto decoded = record::FromJson(*text, manifest); !decoded) {
    MainLog().Info("----> Couldn't unmarshal the manifest file for bundle: " + name);
    return std::unexpected(decoded.error());
  }
  return manifest;
}

// Starts the Python driver once per process, the first time a bundle asks for it.
void StartDriverIfNeeded(const std::string& driver, const config::Config& conf) {
  // Drivers other than "python" are not started here; AddToSpec uses them just when they are
  // already loaded.
  if (driver != "python" || coprocess::wire::LoadedDriver(driver)) return;
  static bool tried = false;  // bundles are loaded one after another, on the reload task
  if (tried) return;
  // Set before the attempt, so a failed start is not repeated for later bundles in the same
  // process.
  tried = true;
  auto log = log::Get().WithField("prefix", "coprocess");
  auto started = dlpython::NewPythonDispatcher(conf);
  if (!started) {
    log.WithError(started.error().message).Error("Couldn't load Python dispatcher");
    return;
  }
  coprocess::wire::SetLoadedDriver("python", *started);
  log.Info("Python dispatcher was initialized");
}

void AddToSpec(apidef::APIDefinition& api, const apidef::BundleManifest& manifest,
               const std::string& folder, const config::Config& conf) {
  // The copy comes first, so the path changes below touch the API's hooks alone; the manifest
  // handed to the driver at the end still has its paths relative to `folder`.
  api.CustomMiddleware = manifest.CustomMiddleware;
  auto& hooks = api.CustomMiddleware;
  for (auto* list : {&hooks.Pre, &hooks.Post, &hooks.PostKeyAuth, &hooks.Response}) {
    FixFuncPath(folder, *list);
  }
  // Unlike the listed hooks, an auth check without a path keeps it empty instead of getting the
  // folder.
  if (!hooks.AuthCheck.Path.empty()) {
    hooks.AuthCheck.Path = (fs::path(folder) / hooks.AuthCheck.Path).string();
  }
  // Must come before the lookup below, or the first Python bundle would find no driver to pass its
  // manifest to.
  StartDriverIfNeeded(api.CustomMiddleware.Driver, conf);
  if (auto driver = coprocess::wire::LoadedDriver(api.CustomMiddleware.Driver)) {
    driver->HandleMiddlewareCache(manifest, folder);
  }
}

// The manifest of the unpacked bundle, checked; on failure the folder is removed.
Result<apidef::BundleManifest> CheckedManifest(const apidef::APIDefinition& api,
                                               const std::string& folder,
                                               const config::Config& conf) {
  const std::string& name = api.CustomMiddlewareBundle;
  auto manifest = LoadManifest(name, FolderReader(folder));
  // A manifest that did not load becomes a failed check, so both kinds of failure share the
  // logging and removal below.
  Status checked = manifest ? Verify(*manifest, folder, conf) : Status(std::unexpected(manifest.error()));
  if (manifest && !checked) MainLog().Info("----> Bundle verification failed: " + name);
  if (checked) return manifest;
  (void)BundleError(api, &checked.error(), "Couldn't load bundle");
  std::error_code removed;
  // With the folder gone, the next load downloads the bundle again instead of meeting the same bad
  // files. If removal fails, that is logged, but the caller still gets the error of the check.
  fs::remove_all(folder, removed);
  if (removed) {
    Error error(removed.message(), ErrorKind::kInternal);
    (void)BundleError(api, &error, "Couldn't remove bundle");
  }
  return std::unexpected(checked.error());
}

// The checks of Verify over files read by `read`.
Status VerifyFiles(const apidef::BundleManifest& manifest, const BundleFileReader& read,
                   const config::Config& conf) {
  std::shared_ptr<const sigverify::Verifier> verifier;
  // With a key configured a signature is required, even when BundleAllowUnsigned is set. These
  // settings are examined before any listed file is read.
  if (!conf.PublicKeyPath.empty()) {
    if (manifest.Signature.empty()) return Fail("Bundle isn't signed", ErrorKind::kPermissionDenied);
    auto loaded = sigverify::LoadPublicKeyFromFile(conf.PublicKeyPath);
    if (!loaded) return std::unexpected(loaded.error());
    verifier = std::move(*loaded);
  } else if (!conf.BundleAllowUnsigned) {
    return Fail("No public key is set to verify bundles", ErrorKind::kPermissionDenied);
  }
  std::string content;
  const std::uint64_t limit = ZipLimits{}.max_total_bytes;
  for (const auto& listed : manifest.FileList) {
    // Normalising first lets "lib/../a.py" through as "a.py", while "a/../../x" becomes "../x" and
    // is refused by its first component. The empty name is tested first because an empty path has
    // no first component to dereference.
    fs::path relative = fs::path(listed).lexically_normal();
    if (listed.empty() || relative.is_absolute() || *relative.begin() == "..") {
      return Fail("illegal file path in bundle: " + listed, ErrorKind::kInvalidArgument);
    }
    auto file = read(relative);
    if (!file) return std::unexpected(file.error());
    // A file listed many times counts every time: what is checked is held whole.
    if (content.size() + file->size() > limit) {
      return Fail("bundle's listed files are larger than " + std::to_string(limit) + " bytes",
                  ErrorKind::kInvalidArgument);
    }
    content += *file;
  }
  // The bytes are joined in list order, as BuildBundle joins them; the same files listed in
  // another order give another digest. This precedes the signature, so a changed file is reported
  // as "Invalid checksum".
  if (secure::Md5Hex(content) != manifest.Checksum) {
    return Fail("Invalid checksum", ErrorKind::kPermissionDenied);
  }
  if (verifier) {
    auto signature = base64::StdDecode(manifest.Signature);
    if (!signature) return Fail("illegal base64 data in signature", ErrorKind::kInvalidArgument);
    // The signature covers the joined bytes themselves, not their MD5, matching what BuildBundle
    // signs.
    return verifier->Verify(content, *signature);
  }
  return Ok();
}


// A downloaded archive, checked before anything of it is written: its entries (number, sizes,
// names, kinds), then its manifest and the files it covers, read from the archive itself.
// Success too for data that is no zip archive: unpacking it writes nothing and the manifest
// step that follows reports it.
Status CheckArchive(const apidef::APIDefinition& api, std::string_view data,
                    const config::Config& conf) {
  auto archive = ZipArchive::Open(data);
  if (!archive) return Ok();
  // Runs before the manifest is read, so nothing is extracted from an archive that breaks the
  // limits.
  if (auto checked = (*archive)->Check(); !checked) return checked;
  const ZipArchive& zip = **archive;
  // Archive entries are looked up with forward slashes, hence generic_string(). The lambda borrows
  // `zip` and must not outlive `archive`.
  BundleFileReader read = [&zip](const fs::path& relative) {
    return zip.Read(relative.generic_string());
  };
  auto manifest = LoadManifest(api.CustomMiddlewareBundle, read);
  if (!manifest) return std::unexpected(manifest.error());
  if (auto verified = VerifyFiles(*manifest, read, conf); !verified) {
    MainLog().Info("----> Bundle verification failed: " + api.CustomMiddlewareBundle);
    return verified;
  }
  return Ok();
}

}  // namespace

// With prefix "/b/x", the path "hook.py" becomes "/b/x/hook.py" and an empty path becomes "/b/x"
// itself.
void FixFuncPath(const std::string& prefix,
                 record::NullableList<apidef::MiddlewareDefinition>& hooks) {
  for (auto& hook : hooks) {
    hook.Path = hook.Path.empty() ? prefix : (fs::path(prefix) / hook.Path).string();
  }
}

// Hashing turns a bundle name with slashes into a single folder name. The folder depends on the
// name and not on the content, so a new archive under the same name is not fetched while the old
// folder exists.
std::string BundleDestPath(const apidef::APIDefinition& api, const config::Config& conf) {
  return (fs::path(conf.MiddlewarePath) / "bundles" /
          (api.APIID + "_" + secure::Md5Hex(api.CustomMiddlewareBundle)))
      .string();
}

Result<std::string> BundleURL(const std::string& base_url, const std::string& name) {
  auto scheme_end = base_url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) {
    return Fail("parse \"" + base_url + "\": missing protocol scheme", ErrorKind::kInvalidArgument);
  }
  // The search starts after "://", so its slashes are not taken for the start of the path; a base
  // URL with no path gets an empty one.
  std::size_t path_start = base_url.find_first_of("/?#", scheme_end + 3);
  if (path_start == std::string::npos) path_start = base_url.size();
  std::size_t path_end = base_url.find_first_of("?#", path_start);
  if (path_end == std::string::npos) path_end = base_url.size();
  std::string path = base_url.substr(path_start, path_end - path_start);
  std::string joined =
      fs::path("/" + path + "/" + name).lexically_normal().generic_string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return base_url.substr(0, path_start) + joined + base_url.substr(path_end);
}

Result<std::string> FetchBundle(const apidef::APIDefinition& api, const config::Config& conf) {
  if (!conf.EnableBundleDownloader) {
    MainLog().Warning("Bundle downloader is disabled.");
    return Fail("Bundle downloader is disabled", ErrorKind::kFailedPrecondition);
  }
  auto url = BundleURL(conf.BundleBaseURL, api.CustomMiddlewareBundle);
  if (!url) return std::unexpected(url.error());
  // BundleURL has made sure that "://" is present.
  std::string scheme = url->substr(0, url->find("://"));
  // The "mock" scheme answers with a fixed body and no network access; the body shows which way
  // the verification setting stood.
  if (scheme == "mock") return std::string(conf.BundleInsecureSkipVerify ? "bundle-insecure" : "bundle");
  if (scheme != "http" && scheme != "https") {
    return Fail("Unknown URL scheme", ErrorKind::kInvalidArgument);
  }
  platform::curl::HttpRequest request;
  request.url = *url;
  request.timeout = std::chrono::seconds(30);
  request.connect_timeout = std::chrono::seconds(10);
  request.insecure_skip_verify = scheme == "https" && conf.BundleInsecureSkipVerify;
  auto answer = platform::curl::Perform(request);
  if (!answer) return std::unexpected(answer.error());
  // Any status but 200 is an error, other 2xx answers included.
  if (answer->status != 200) {
    return Fail("HTTP Error, got status code " + std::to_string(answer->status),
                ErrorKind::kUnavailable);
  }
  return std::move(answer->body);
}

Status Verify(const apidef::BundleManifest& manifest, const std::string& folder,
              const config::Config& conf) {
  return VerifyFiles(manifest, FolderReader(folder), conf);
}

Status LoadBundle(apidef::APIDefinition& api, const config::Config& conf) {
  const std::string& name = api.CustomMiddlewareBundle;
  if (name.empty()) return Ok();
  if (conf.BundleBaseURL.empty()) {
    return BundleError(api, nullptr, "No bundle base URL set, skipping bundle");
  }
  const std::string folder = BundleDestPath(api, conf);
  std::error_code exists;
  // With the error_code overload a path that cannot be examined counts as absent, which leads to
  // the download route.
  if (fs::exists(folder, exists)) {
    MainLog().Info("Loading existing bundle: " + name);
    // Checked on every load: a folder changed since it was unpacked is refused and removed.
    auto manifest = CheckedManifest(api, folder, conf);
    if (!manifest) {
      MainLog().Info("----> Couldn't load bundle: " + name + " " + manifest.error().message);
      // Nothing is downloaded in this call; the folder has been removed, so the next load fetches
      // anew.
      return Ok();
    }
    MainLog().Info("----> Using bundle: " + name);
    AddToSpec(api, *manifest, folder, conf);
    return Ok();
  }

  MainLog().Info("----> Fetching Bundle: " + name);
  auto data = FetchBundle(api, conf);
  if (!data) return BundleError(api, &data.error(), "Couldn't fetch bundle");
  if (auto checked = CheckArchive(api, *data, conf); !checked) {
    (void)BundleError(api, &checked.error(), "Couldn't load bundle");
    return Ok();
  }
  std::error_code made;
  fs::create_directories(folder, made);
  // Reuses `made`, so the test below covers both creating the folder and giving its owner full
  // access.
  if (!made) fs::permissions(folder, fs::perms::owner_all, made);
  if (made) {
    Error error(made.message(), ErrorKind::kInternal);
    return BundleError(api, &error, "Couldn't create bundle directory");
  }
  // An archive that does not unpack whole is caught by the checks that follow.
  if (auto unpacked = UnpackZip(*data, folder); !unpacked) {
    MainLog().WithError(unpacked.error().message).Warning("Bundle did not unpack completely");
  }
  MainLog().Debug("----> Saving Bundle: " + name);
  auto manifest = CheckedManifest(api, folder, conf);
  // CheckedManifest has already logged the reason and removed the folder.
  if (!manifest) return Ok();
  MainLog().Info("----> Bundle is valid, adding to spec: " + name);
  AddToSpec(api, *manifest, folder, conf);
  return Ok();
}

}  // namespace orv::gatewaylib::bundle
