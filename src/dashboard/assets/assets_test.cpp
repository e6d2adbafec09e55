/*
 * Checks the embedded files against the web client's sources on disk: their bytes, information,
 * directory lists and error texts. It also looks at the packed form in the generated table, feeds
 * BindataRead good and damaged gzip data made by the Gzip helper, and opens files through
 * AssetFiles. The tests depend on the working directory, since SourceFile reads by relative path.
 */
#include "dashboard/assets/assets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "dashboard/assets/asset_files.hpp"
#include "dashboard/assets/asset_table.hpp"

namespace orv::dashboard::assets {
namespace {

// Tests run in this folder; the web client's sources are in the shipped home.
std::string SourceFile(const std::string& path) {
  // A file that cannot be opened gives an empty string and no error, so a caller has to check for
  // that before comparing.
  std::ifstream in("../../../home/webclient/app/" + path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Assets, GivesTheFilesBytesAndInformation) {
  std::string source = SourceFile("404.html");
  // Without this stop, a missing source would be compared as if it were an empty file.
  ASSERT_FALSE(source.empty());
  auto bytes = Asset("webclient/dist/404.html");
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, source);
  // Backslashes must lead to the same entry as slashes.
  EXPECT_EQ(Asset("webclient\\dist\\404.html").value_or(""), source);

  auto info = AssetInfo("webclient/dist/404.html");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Name(), "webclient/dist/404.html");
  EXPECT_EQ(info->Size(), static_cast<std::int64_t>(source.size()));
  EXPECT_EQ(info->Mode(), 0644u);
  EXPECT_FALSE(info->IsDir());
  EXPECT_EQ(info->ModTime(), 1597841094);
  EXPECT_EQ(info->Sys(), nullptr);
}

TEST(Assets, PageTemplatesAreEmbedded) {
  for (const char* name : {"_index.html", "_login.html", "_bootstrap.html", "_nav.html",
                           "_maintenance.html", "_password_reset.html"}) {
    EXPECT_TRUE(Asset(std::string("webclient/dist/") + name)) << name;
  }
}

TEST(Assets, UnknownNamesAndDirectoriesFailWithTheirTexts) {
  // The three rows are a leading slash, which is not stripped, a directory, which is in the tree
  // but not in the map of files, and a name that does not exist. Each text repeats the name as it
  // was given.
  struct Case {
    const char* name;
    const char* asset_error;
    const char* info_error;
  } cases[] = {
      {"/webclient/dist/404.html", "Asset /webclient/dist/404.html not found",
       "AssetInfo /webclient/dist/404.html not found"},
      {"webclient/dist", "Asset webclient/dist not found", "AssetInfo webclient/dist not found"},
      {"nothing", "Asset nothing not found", "AssetInfo nothing not found"},
  };
  for (const auto& c : cases) {
    auto a = Asset(c.name);
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error().message, c.asset_error);
    auto i = AssetInfo(c.name);
    ASSERT_FALSE(i) << c.name;
    EXPECT_EQ(i.error().message, c.info_error);
  }
}

TEST(Assets, ListsDirectories) {
  auto root = AssetDir("");
  ASSERT_TRUE(root);
  EXPECT_NE(std::find(root->begin(), root->end(), "webclient"), root->end());
  // Here ".htaccess" is a directory that holds a file of the same name, so listing it succeeds
  // where listing a file would fail.
  EXPECT_EQ(AssetDir("webclient/dist/.htaccess").value_or(std::vector<std::string>{}),
            std::vector<std::string>{".htaccess"});
  auto dist = AssetDir("webclient\\dist");
  ASSERT_TRUE(dist);
  EXPECT_NE(std::find(dist->begin(), dist->end(), "assets"), dist->end());
  EXPECT_NE(std::find(dist->begin(), dist->end(), "404.html"), dist->end());
  // A trailing slash, a file and an unknown name all get the same answer; the caller cannot tell
  // them apart.
  for (const char* bad : {"webclient/dist/", "webclient/dist/404.html", "nope"}) {
    auto d = AssetDir(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().message, std::string("Asset ") + bad + " not found");
  }
}

TEST(Assets, StoredFormIsOneGzipMemberWithAFixedHeader) {
  auto files = detail::EmbeddedFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    // 18 is the least a gzip member can take: ten bytes of header and eight of trailer.
    ASSERT_GE(f.size, 18u) << f.name;
    // The fourth byte holds the header's flags; at 0 no optional fields follow, so the compressed
    // data starts at byte 10.
    const unsigned char expected[10] = {31, 139, 8, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_TRUE(std::equal(expected, expected + 10, f.data)) << f.name;
  }
}

std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room to
  // end the stream; total_out then cuts off the unused rest.
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(BindataRead, UnpacksAndReportsDamage) {
  std::string text(5000, 'x');
  text += "tail";
  std::string packed = Gzip(text);
  EXPECT_EQ(BindataRead(packed, "f").value_or(""), text);

  std::string bad_crc = packed;
  // The last eight bytes are the checksum and then the length, four bytes each. Six from the end
  // is inside the checksum, so the data unpacks in full and only the final check fails.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  std::string bad_deflate = packed;
  // Byte 10 is the first after the header, so the header test passes and inflate itself has to
  // reject the data.
  bad_deflate[10] = static_cast<char>(0xff);  // reserved block type
  struct Case {
    std::string data;
    const char* name;
    const char* error;
  } cases[] = {
      {"not gzip at all", "a\"b", "Read \"a\\\"b\": gzip: invalid header"},
      {packed.substr(0, packed.size() / 2), "f", "Read \"f\": unexpected EOF"},
      {bad_crc, "f", "Read \"f\": gzip: invalid checksum"},
      {bad_deflate, "f", "Read \"f\": flate: corrupt input"},
  };
  // The rows cover the header test, a stream that ends early, the trailer check and broken deflate
  // data. The first name contains a quote, to show that it is escaped in the text.
  for (const auto& c : cases) {
    auto r = BindataRead(c.data, c.name);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(AssetFiles, ServesFilesBelowThePrefixOnly) {
  // The prefix has no slash at its end because the request path brings its own: "webclient/dist"
  // and "/404.html" join to the stored name.
  auto files = AssetFiles("webclient/dist");
  auto page = files->Open("/404.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(*page->content, SourceFile("404.html"));
  EXPECT_EQ(page->mod_time, 1597841094);
  EXPECT_FALSE(files->Open("/assets"));  // a directory
  EXPECT_FALSE(files->Open("/missing.html"));
}

}  // namespace
}  // namespace orv::dashboard::assets
