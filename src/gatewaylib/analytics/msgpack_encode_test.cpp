/*
 * Pins down the encoded form of a record in two ways: byte for byte against a golden string, and
 * by decoding it with Python's msgpack and comparing the JSON it prints. The first catches a
 * change in field order or integer width, the second shows that another implementation reads the
 * same values. The decoding test needs /usr/bin/python3 with the msgpack module.
 */
#include "gatewaylib/analytics/msgpack_encode.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv::gatewaylib::analytics {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up give an index from 0 to 15; a negative
// char would index before the digits. 0xde gives "de".
std::string Hex(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The numbers are spread over the integer forms: 17 fits in a single byte, 200 needs uint8, 2026
// uint16. UserAgent, OauthID and a few others stay unset, so empty strings are covered as well.
AnalyticsRecord FilledRecord() {
  AnalyticsRecord r;
  r.Method = "GET";
  r.Host = "example.com";
  r.Path = "/p";
  r.RawPath = "/p";
  r.ContentLength = 300;
  r.Day = 17;
  r.Month = 12;
  r.Year = 2026;
  r.Hour = 9;
  r.ResponseCode = 200;
  r.APIKey = "k";
  r.TimeStamp = record::Time::FromUnix(1700000000, 5);
  r.APIVersion = "Non Versioned";
  r.APIName = "n";
  r.APIID = "a1";
  r.OrgID = "o1";
  // Below -32, the lowest value a one-byte negative integer can hold, so it takes the int8 form;
  // the -1 in the next line still fits in one byte.
  r.RequestTime = -40;
  r.Latency = {70000, -1};
  r.IPAddress = "1.2.3.4";
  r.Geo.Country.ISOCode = "GB";
  r.Geo.City.Names = {{"en", "London"}};
  r.Geo.Location = {51.5, -0.1, "Europe/London"};
  // 5000000000 is beyond the 32-bit limit of 4294967295 and so forces a 64-bit form.
  r.Network = {1, 0, 5000000000, 0};
  r.Tags = {"t"};
  r.TrackPath = true;
  return r;  // ExpireAt left at the zero time: a negative 64-bit second count
}

// The bytes Debian's python3-msgpack packs for the same 29 keys and values (map16 of 29
// entries, uint16 300, uint32 70000, int8 -40, negative fixint -1, uint64 5000000000, int64
// for the zero time, float 64 for the coordinates).
constexpr std::string_view kGolden =
    "de001da64d6574686f64a3474554a4486f7374ab6578616d706c652e636f6da450617468a22f70a752617750617468"
    "a2"
    "2f70ad436f6e74656e744c656e677468cd012ca9557365724167656e74a0a344617911a54d6f6e74680ca459656172"
    "cd"
    "07eaa4486f757209ac526573706f6e7365436f6465ccc8a64150494b6579a16ba954696d655374616d7092ce6553f1"
    "00"
    "05aa41504956657273696f6ead4e6f6e2056657273696f6e6564a74150494e616d65a16ea54150494944a26131a54f"
    "72"
    "674944a26f31a74f617574684944a0ab5265717565737454696d65d0d8a74c6174656e637982a5546f74616cce0001"
    "11"
    "70a8557073747265616dffaa52617752657175657374a0ab526177526573706f6e7365a0a9495041646472657373a7"
    "31"
    "2e322e332e34a347656f83a7436f756e74727981a749534f436f6465a24742a44369747981a54e616d657381a2656e"
    "a6"
    "4c6f6e646f6ea84c6f636174696f6e83a84c61746974756465cb4049c00000000000a94c6f6e676974756465cbbfb9"
    "99"
    "999999999aa854696d655a6f6e65ad4575726f70652f4c6f6e646f6ea74e6574776f726b84af4f70656e436f6e6e65"
    "63"
    "74696f6e7301b0436c6f736564436f6e6e656374696f6e00a74279746573496ecf000000012a05f200a84279746573"
    "4f"
    "757400a45461677391a174a5416c696173a0a9547261636b50617468c3a8457870697265417492d3fffffff1886e09"
    "00"
    "00";

// The expected bytes begin with de 001d: 29 entries exceed the 15 a one-byte map header can count,
// so the 16-bit header is used. Adding, renaming or reordering a field changes these bytes, and
// with them what readers of stored records get.
TEST(AnalyticsMsgPack, EncodesTheTwentyNineKeysInFieldOrderAsGoldenBytes) {
  EXPECT_EQ(Hex(EncodeMsgPack(FilledRecord())), kGolden);
}

// Decodes the encoded record with an independent reader and prints its keys and values.
std::string DecodeWithPython(const std::string& bytes) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/record.msgpack";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before Python opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  auto run = test::RunProgram("/usr/bin/python3",
                              {"-c",
                               "import json, sys, msgpack\n"
                               "d = msgpack.unpackb(open(sys.argv[1], 'rb').read(), raw=False)\n"
                               "print(json.dumps(d, separators=(',', ':')))\n",
                               path});
  // ASSERT_EQ cannot be used in a function that returns a value; after a failed run the output is
  // returned and the caller's comparison fails as well.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(AnalyticsMsgPack, DecodesWithAnIndependentReader) {
  AnalyticsRecord r;  // every member at its zero value: absent list and map become nil
  r.TimeStamp = record::Time::FromUnix(1781690400, 999999999);
  // Adding whole seconds must leave the nanoseconds alone: 1781690400 becomes 1781690460, still
  // with 999999999.
  r.ExpireAt = r.TimeStamp.AddSeconds(60);
  // These three lie one step past a limit: 127 for a one-byte positive integer, -128 for int8 and
  // -32 for a one-byte negative integer.
  r.Latency.Upstream = 128;          // uint8
  r.Network.BytesOut = -129;         // int16
  r.Network.ClosedConnection = -33;  // int8
  r.Geo.City.Names.MarkSet();        // a map set but empty stays {}
  r.Tags = {"a", "b"};
  // The coordinates must print as 0.0: a plain 0 would mean that a whole number had been packed as
  // an integer. The closing newline comes from Python's print.
  EXPECT_EQ(DecodeWithPython(EncodeMsgPack(r)),
            "{\"Method\":\"\",\"Host\":\"\",\"Path\":\"\",\"RawPath\":\"\",\"ContentLength\":0,"
            "\"UserAgent\":\"\",\"Day\":0,\"Month\":0,\"Year\":0,\"Hour\":0,\"ResponseCode\":0,"
            "\"APIKey\":\"\",\"TimeStamp\":[1781690400,999999999],\"APIVersion\":\"\","
            "\"APIName\":\"\",\"APIID\":\"\",\"OrgID\":\"\",\"OauthID\":\"\",\"RequestTime\":0,"
            "\"Latency\":{\"Total\":0,\"Upstream\":128},\"RawRequest\":\"\",\"RawResponse\":\"\","
            "\"IPAddress\":\"\",\"Geo\":{\"Country\":{\"ISOCode\":\"\"},\"City\":{\"Names\":{}},"
            "\"Location\":{\"Latitude\":0.0,\"Longitude\":0.0,\"TimeZone\":\"\"}},"
            "\"Network\":{\"OpenConnections\":0,\"ClosedConnection\":-33,\"BytesIn\":0,"
            "\"BytesOut\":-129},\"Tags\":[\"a\",\"b\"],\"Alias\":\"\",\"TrackPath\":false,"
            "\"ExpireAt\":[1781690460,999999999]}\n");
}

TEST(AnalyticsMsgPack, AnEmptyListAndAMapNeverSetAreNil) {
  AnalyticsRecord r;
  // Searching for key and nil together ties each nil to its field; a lone c0 could belong to
  // something else.
  std::string bytes = EncodeMsgPack(r);
  // "Names" (a5 4e616d6573) then nil (c0); "Tags" (a4 54616773) then nil.
  EXPECT_NE(Hex(bytes).find("a54e616d6573c0"), std::string::npos);
  EXPECT_NE(Hex(bytes).find("a454616773c0"), std::string::npos);
}

}  // namespace
}  // namespace orv::gatewaylib::analytics
