/*
 * Runs the builder, the loader and the unpacker together on real files, real RSA keys and an HTTP
 * stub. The fixture gives each test a temporary folder and makes it the working directory, because
 * the builder resolves listed files against it; most tests then serve an archive from the stub and
 * let LoadBundle fetch it. LoadBundle reports success for a bundle that fails its checks, so those
 * cases are judged by the captured log, the empty hook list and the absent folder. The tests need
 * openssl on the path, and the one on limits needs python3 too.
 */
#include "gatewaylib/bundle/bundle.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gatewaylib/bundle/builder.hpp"
#include "gatewaylib/bundle/unzip.hpp"
#include "gatewaylib/bundle/zip_writer.hpp"
#include "lib/base64/base64.hpp"
#include "lib/secure/secure.hpp"
#include "tests/support/http_stub.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::bundle {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parents are made first because a file stream does not create folders. The temporary stream
// closes at the end of its statement, so the file is complete on return.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A folder with plug-in files, a manifest and a key pair made by openssl; the builder runs in it.
class Bundles : public ::testing::Test {
 protected:
  // The order matters: the openssl commands write to relative names, so the working directory
  // changes first, and the public key is derived from the private one.
  void SetUp() override {
    root_ = dir_.path();
    previous_ = fs::current_path();
    fs::current_path(root_);
    ASSERT_EQ(std::system("openssl genrsa -traditional -out private.pem 2048 2>/dev/null"), 0);
    ASSERT_EQ(std::system("openssl rsa -in private.pem -pubout -out public.pem 2>/dev/null"), 0);
    Write(root_ / "middleware.py", "def hook(request, session, spec):\n    return request, session\n");
    Write(root_ / "lib" / "util.py", "X = 1\n");
    // The "lua" driver keeps these tests from starting the Python dispatcher, which LoadBundle
    // does for "python" alone.
    Manifest(R"({"file_list": ["middleware.py", "lib/util.py"],
                 "custom_middleware": {"driver": "lua",
                                       "pre": [{"name": "hook", "path": "middleware.py"}]}})");
  }
  // Leaves the temporary folder before `dir_` is destroyed, since members outlive TearDown.
  void TearDown() override { fs::current_path(previous_); }

  void Manifest(const std::string& text) { Write(root_ / "manifest.json", text); }

  // Signs by default. With an empty key, `answer` stands in for what is typed at the question, and
  // an empty answer acts as end of input.
  Status Build(std::string key = "private.pem", std::string answer = "") {
    std::istringstream confirm(answer);
    return BuildBundle({.manifest_path = "manifest.json", .bundle_path = "b1.zip",
                        .key_path = std::move(key)},
                       confirm);
  }

  // Sets the public key, so a signature is required unless a test clears the path. Nothing is
  // created under "mw" until a bundle is unpacked.
  config::Config Conf(const std::string& base_url) {
    config::Config conf;
    conf.EnableBundleDownloader = true;
    conf.BundleBaseURL = base_url;
    conf.MiddlewarePath = (root_ / "mw").string();
    conf.PublicKeyPath = (root_ / "public.pem").string();
    return conf;
  }

  // The bundle name does double duty: it ends the download URL and is hashed into the folder name.
  static apidef::APIDefinition Api() {
    apidef::APIDefinition api;
    api.APIID = "api1";
    api.CustomMiddlewareBundle = "b1.zip";
    return api;
  }

  test_support::TempDir dir_;
  fs::path root_;
  fs::path previous_;
};

// Build() uses the private key here, so the confirmation question cannot be what stops a case.
TEST_F(Bundles, TheBuilderChecksTheManifest) {
  struct Case {
    std::string manifest;
    std::string error;
  };
  // The cases reach different checks: the first has a driver but no hook, the second counts one
  // hook through the auth check and so gets as far as the driver, and the third stops at its
  // missing file before hooks are counted.
  const std::vector<Case> cases = {
      {R"({"file_list": [], "custom_middleware": {"driver": "python"}})", "No hooks defined"},
      {R"({"custom_middleware": {"auth_check": {"name": "a"}}})", "No driver specified"},
      {R"({"file_list": ["gone.py"], "custom_middleware": {"driver": "python", "pre": [{"name": "p"}]}})",
       "Referencing a nonexistent file: gone.py"},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    Manifest(c.manifest);
    auto built = Build();
    ASSERT_FALSE(built) << c.manifest;
    // An empty text means the message comes from the JSON decoder and is not pinned down.
    if (!c.error.empty()) {
      EXPECT_EQ(built.error().message, c.error);
    }
    // The archive is written last, so a refused manifest leaves no output file.
    EXPECT_FALSE(fs::exists(root_ / "b1.zip"));
  }
  fs::remove(root_ / "manifest.json");
  EXPECT_EQ(Build().error().message, "Couldn't load manifest file");
}

TEST_F(Bundles, UnsignedBuildsAskFirst) {
  test_support::LogCapture log;
  // "Y" is refused because the comparison is case-sensitive, and the empty answer covers end of
  // input.
  for (auto [answer, built] : {std::pair{"Y\n", false}, std::pair{"", false},
                               std::pair{"yes\n", true}, std::pair{"y\n", true}}) {
    auto result = Build("", answer);
    EXPECT_EQ(result.has_value(), built) << answer;
    if (!built) {
      EXPECT_EQ(result.error().message, "Aborting");
    }
  }
  // The question is logged before the answer is read, so all four builds count, refused or not.
  EXPECT_EQ(log.Count("The bundle will be unsigned, type "), 4);  // quotes escaped in the line
}

TEST_F(Bundles, ASignedBundleCarriesChecksumSignatureAndFolderEntries) {
  ASSERT_TRUE(Build());
  std::string archive = Slurp(root_ / "b1.zip");
  ASSERT_TRUE(UnpackZip(archive, (root_ / "out").string()));
  // Shows that the entry "lib/" that AddFolders derived from "lib/util.py" unpacks as a folder.
  EXPECT_TRUE(fs::is_directory(root_ / "out" / "lib"));
  EXPECT_EQ(Slurp(root_ / "out" / "lib" / "util.py"), "X = 1\n");
  auto manifest = record::Json::parse(Slurp(root_ / "out" / "manifest.json"));
  // Joined in the order of file_list; the other way round the digest would differ.
  std::string content = Slurp(root_ / "middleware.py") + Slurp(root_ / "lib" / "util.py");
  EXPECT_EQ(manifest["checksum"], secure::Md5Hex(content));
  auto signature = base64::StdDecode(manifest["signature"].get<std::string>());
  ASSERT_TRUE(signature);
  // An RSA signature is as long as the key's modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(signature->size(), 256u);
}

TEST_F(Bundles, ServedOnLoopbackVerifiedOnEveryLoad) {
  ASSERT_TRUE(Build());
  // Other paths answer 404, so a successful load also proves that BundleURL joined "/plugins/" and
  // the name correctly.
  test_support::HttpStub server({.status = 404, .body = "no"});
  server.On("GET", "/plugins/b1.zip",
            {.content_type = "application/zip", .body = Slurp(root_ / "b1.zip")});
  auto conf = Conf(server.url() + "/plugins/");
  test_support::LogCapture log;

  auto api = Api();
  ASSERT_TRUE(LoadBundle(api, conf));
  EXPECT_EQ(log.Count("----> Bundle is valid, adding to spec: b1.zip"), 1);
  ASSERT_EQ(api.CustomMiddleware.Pre.size(), 1u);
  EXPECT_EQ(api.CustomMiddleware.Pre[0].Name, "hook");
  const std::string folder = BundleDestPath(api, conf);
  EXPECT_EQ(folder, (root_ / "mw" / "bundles" / ("api1_" + secure::Md5Hex("b1.zip"))).string());
  EXPECT_EQ(api.CustomMiddleware.Pre[0].Path, folder + "/middleware.py") << "hook paths in the folder";

  auto again = Api();
  ASSERT_TRUE(LoadBundle(again, conf));
  EXPECT_EQ(again.CustomMiddleware.Pre.size(), 1u) << "the unpacked folder is used";
  // Still one request after two loads, so the second used the folder on disk.
  EXPECT_EQ(server.Requests().size(), 1u);

  // Changes one listed file after unpacking; the manifest beside it keeps the old checksum, so the
  // next load must notice.
  Write(fs::path(folder) / "middleware.py", "import os\n");
  auto tampered = Api();
  ASSERT_TRUE(LoadBundle(tampered, conf));
  EXPECT_TRUE(tampered.CustomMiddleware.Pre.empty());
  EXPECT_EQ(log.Count("Couldn't load bundle: Invalid checksum"), 1);
  EXPECT_FALSE(fs::exists(folder)) << "a folder that fails its checks is removed";

  // The refused load removed the folder, so this one downloads again and the stub's count goes
  // from one to two.
  auto fetched_again = Api();
  ASSERT_TRUE(LoadBundle(fetched_again, conf));
  EXPECT_EQ(fetched_again.CustomMiddleware.Pre.size(), 1u);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(Bundles, SignaturesAndTheirAbsence) {
  ASSERT_TRUE(Build("", "y\n"));
  // The archive is the default answer, so it is served whatever path is asked for.
  test_support::HttpStub server({.content_type = "application/zip", .body = Slurp(root_ / "b1.zip")});
  struct Case {
    const char* name;
    bool public_key;
    bool allow_unsigned;
    std::string log_line;  // empty: installed
  };
  // One unsigned archive under three settings. The first two fail before any listed file is read;
  // the third has no key to check against and passes on its checksum.
  const std::vector<Case> cases = {
      {"key set, bundle unsigned", true, false, "Couldn't load bundle: Bundle isn't signed"},
      {"no key, not allowed", false, false,
       "Couldn't load bundle: No public key is set to verify bundles"},
      {"no key, allowed", false, true, ""},
  };
  for (const auto& c : cases) {
    auto conf = Conf(server.url());
    if (!c.public_key) conf.PublicKeyPath.clear();
    conf.BundleAllowUnsigned = c.allow_unsigned;
    test_support::LogCapture log;
    auto api = Api();
    ASSERT_TRUE(LoadBundle(api, conf)) << c.name;
    if (c.log_line.empty()) {
      EXPECT_EQ(api.CustomMiddleware.Pre.size(), 1u) << c.name;
      // Removes the installed bundle so that a case added after it starts from a download and not
      // from this folder.
      fs::remove_all(BundleDestPath(api, conf));
    } else {
      EXPECT_TRUE(api.CustomMiddleware.Pre.empty()) << c.name;
      EXPECT_EQ(log.Count(c.log_line), 1) << c.name << "\n" << log.Text();
      EXPECT_FALSE(fs::exists(BundleDestPath(api, conf))) << c.name;
    }
  }
}

TEST_F(Bundles, DownloadFailures) {
  test_support::HttpStub server({.status = 404, .body = "no"});
  struct Case {
    std::string base_url;
    bool downloader;
    std::string error;
  };
  // Unlike a bundle that fails its checks, these return an error. The disabled downloader is given
  // a working URL to show that the switch alone stops the fetch.
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1/plugins", true, "Couldn't fetch bundle: Unknown URL scheme"},
      {server.url(), true, "Couldn't fetch bundle: HTTP Error, got status code 404"},
      {server.url(), false, "Couldn't fetch bundle: Bundle downloader is disabled"},
      {"", true, "No bundle base URL set, skipping bundle"},
  };
  for (const auto& c : cases) {
    auto conf = Conf(c.base_url);
    conf.EnableBundleDownloader = c.downloader;
    auto api = Api();
    auto loaded = LoadBundle(api, conf);
    ASSERT_FALSE(loaded) << c.base_url;
    EXPECT_EQ(loaded.error().message, c.error);
  }
  // With no bundle named, LoadBundle returns before it looks at the empty base URL.
  auto untouched = Api();
  untouched.CustomMiddlewareBundle.clear();
  EXPECT_TRUE(LoadBundle(untouched, Conf("")));
  // The base path's trailing slash does not double, and the query stays behind the joined name.
  EXPECT_EQ(*BundleURL("http://h:1/plugins/?sig=1", "b1.zip"), "http://h:1/plugins/b1.zip?sig=1");
  EXPECT_EQ(*BundleURL("http://h", "b1.zip"), "http://h/b1.zip");
}

TEST_F(Bundles, ArchivesThatAreNoBundles) {
  struct Case {
    const char* name;
    std::string archive;
  };
  // These stop at different steps: the climbing entry at the archive check, the first two when the
  // manifest is read from the archive. Data that is no zip passes CheckArchive, unpacks to
  // nothing, and fails when manifest.json is not found on disk.
  const std::vector<Case> cases = {
      {"a manifest that is not JSON", *WriteZip({{"manifest.json", "not json"}})},
      {"no manifest", *WriteZip({{"middleware.py", "x"}})},
      {"not a zip", "bundle"},
      {"a climbing entry", *WriteZip({{"../escaped.py", "x"}, {"manifest.json", "{}"}})},
  };
  for (const auto& c : cases) {
    test_support::HttpStub server({.content_type = "application/zip", .body = c.archive});
    auto conf = Conf(server.url());
    test_support::LogCapture log;
    auto api = Api();
    ASSERT_TRUE(LoadBundle(api, conf)) << c.name;
    // Exactly one such line: whichever step refuses the bundle, the failure is reported once.
    EXPECT_EQ(log.Count("Couldn't load bundle"), 1) << c.name << "\n" << log.Text();
    EXPECT_TRUE(api.CustomMiddleware.Pre.empty()) << c.name;
    EXPECT_FALSE(fs::exists(BundleDestPath(api, conf))) << c.name;
    // "../escaped.py", taken from the API's own bundle folder, would land here.
    EXPECT_FALSE(fs::exists(root_ / "mw" / "bundles" / "escaped.py")) << c.name;
  }
}

// Archives past the limits, written by python3's zipfile (Deflate: a gibibyte of zeros is a
// megabyte of archive): refused before anything is unpacked, by an error naming the limit.
TEST_F(Bundles, ArchivesPastTheLimitsAreRefusedBeforeUnpacking) {
  // Each archive breaks one limit. The first holds a single entry of 1 GiB against 64 MiB allowed.
  // The second has five parts of 60 MiB, each within the entry limit, but 300 MiB together against
  // 256 MiB. The third has 4096 small files, and the manifest makes 4097 entries.
  ASSERT_EQ(std::system(R"(python3 - <<'PY'
import zipfile
manifest = '{"file_list": ["big.bin"], "custom_middleware": {"driver": "lua"}}'
def bundle(path, entries):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr('manifest.json', manifest)
        for name, size in entries:
            with z.open(name, 'w', force_zip64=True) as out:
                block = bytes(1 << 20)
                for _ in range(size >> 20):
                    out.write(block)
                out.write(bytes(size & ((1 << 20) - 1)))
bundle('huge-entry.zip', [('big.bin', 1 << 30)])
bundle('huge-total.zip', [('part%d.bin' % i, 60 << 20) for i in range(5)])
bundle('many.zip', [('f%d.txt' % i, 1) for i in range(4096)])
PY
)"),
            0);
  // Confirms that the gibibyte really is a small download, so its refusal depends on the unpacked
  // size.
  EXPECT_LT(fs::file_size(root_ / "huge-entry.zip"), std::uintmax_t{8} << 20);
  struct Case {
    const char* archive;
    std::string error;
  } cases[] = {
      {"huge-entry.zip", "bundle entry big.bin is larger than 67108864 bytes"},
      {"huge-total.zip", "bundle is larger than 268435456 bytes unpacked"},
      {"many.zip", "bundle has more than 4096 entries"},
  };
  for (const auto& c : cases) {
    test_support::HttpStub server({.content_type = "application/zip",
                                   .body = Slurp(root_ / c.archive)});
    auto conf = Conf(server.url());
    // Without a key and with unsigned bundles allowed, a missing signature cannot be the reason
    // for a refusal.
    conf.PublicKeyPath.clear();
    conf.BundleAllowUnsigned = true;
    test_support::LogCapture log;
    auto api = Api();
    ASSERT_TRUE(LoadBundle(api, conf)) << c.archive;
    EXPECT_EQ(log.Count("Couldn't load bundle: " + c.error), 1) << c.archive << "\n" << log.Text();
    // Even the parent folder is absent, so the refusal came before create_directories.
    EXPECT_FALSE(fs::exists(root_ / "mw" / "bundles")) << c.archive << ": nothing written";
    // Unpacking on its own holds to the same limits.
    fs::path target = root_ / "unpack";
    fs::create_directories(target);
    auto unpacked = UnpackZip(Slurp(root_ / c.archive), target.string());
    ASSERT_FALSE(unpacked) << c.archive;
    EXPECT_EQ(unpacked.error().message, c.error);
    EXPECT_TRUE(fs::is_empty(target)) << c.archive;
  }
  // Reading holds an entry to the limit by the bytes that come out, whatever its header says.
  auto archive = ZipArchive::Open(Slurp(root_ / "huge-total.zip"), {.max_entry_bytes = 1000});
  ASSERT_TRUE(archive);
  // Check() is not called on this archive, so Read has to apply the 1000-byte limit by itself; the
  // part holds 60 MiB.
  auto part = (*archive)->Read("part0.bin");
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().message, "bundle entry part0.bin is larger than 1000 bytes");
  // The manifest is well under 1000 bytes, and a refused read leaves the archive usable for other
  // entries.
  EXPECT_TRUE((*archive)->Read("manifest.json"));
}

// Archives made by hand, with what no builder writes.
std::string ArchiveWith(const std::string& name, const std::string& content, bool link) {
  auto plain = WriteZip({{name, content}});
  // A failed write gives an empty string, and a plain entry needs no further work.
  if (!plain || !link) return plain.value_or("");
  // Mark the one entry as a unix symbolic link.
  std::string bytes = *plain;
  zip_error_t error;
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close drops the archive's reference to the source. This extra one keeps the buffer alive
  // to be read back below, and zip_source_free releases it.
  zip_source_keep(source);
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  // The zero tells libzip not to free the buffer; `content` has to live until zip_close, which is
  // when the entry is written.
  zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
  zip_int64_t index = zip_file_add(archive, name.c_str(), data, 0);
  // Unix modes sit in the upper 16 bits of the attributes: 0120000 marks a symbolic link and 0777
  // is its permissions. The entry's content is then the link's target.
  zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
  zip_close(archive);
  zip_source_open(source);
  // The position at the end gives the archive's size; the source is then rewound so the read
  // starts at its first byte.
  zip_source_seek(source, 0, SEEK_END);
  bytes.resize(zip_source_tell(source));
  zip_source_seek(source, 0, SEEK_SET);
  zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  zip_source_free(source);
  return bytes;
}

TEST_F(Bundles, UnpackingRefusesWhatWouldLeaveTheFolder) {
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  };
  // Both climbing names would end up one level above the target, the second by way of "a". The
  // link is refused for its kind, since its name alone is acceptable.
  const std::vector<Case> cases = {
      {"climbing", ArchiveWith("../escaped.py", "x", false),
       "illegal file path in bundle: ../escaped.py"},
      {"climbing inside", ArchiveWith("a/../../escaped.py", "x", false),
       "illegal file path in bundle: a/../../escaped.py"},
      {"absolute", ArchiveWith("/tmp/escaped.py", "x", false),
       "illegal file path in bundle: /tmp/escaped.py"},
      {"link", ArchiveWith("evil", "/etc/passwd", true),
       "link entries are not accepted in bundle: evil"},
      {"not a zip", "bundle", ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder two levels below the root, so an escaping file would still
    // land inside the temporary folder, where the checks below look for it.
    fs::path target = root_ / "unpack" / c.name;
    fs::create_directories(target);
    auto unpacked = UnpackZip(c.archive, target.string());
    ASSERT_FALSE(unpacked) << c.name;
    // For data that is no zip, just the failure is required, not its wording.
    if (!c.error.empty()) {
      EXPECT_EQ(unpacked.error().message, c.error) << c.name;
    }
    EXPECT_FALSE(fs::exists(root_ / "unpack" / "escaped.py")) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "escaped.py")) << c.name;
    // A refusal leaves nothing behind, not even a folder from the entry's path.
    EXPECT_TRUE(fs::is_empty(target)) << c.name;
  }
}

}  // namespace
}  // namespace orv::gatewaylib::bundle
