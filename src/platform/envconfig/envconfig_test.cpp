#include "platform/envconfig/envconfig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace orv::platform::envconfig {

namespace test {

struct Pairs {
  std::vector<std::string> seen;
};

struct Node {
  std::string Address;
  std::string Secret;
};
ORV_RECORD(Node, (Address, "address"), (Secret, "secret"));

struct Broker {
  bool Enabled = false;
  Node Host;
};
ORV_RECORD(Broker, (Enabled, "enabled"), (Host, "host"));

struct Common {
  std::string Kind;
};
ORV_RECORD(Common, (Kind, "kind"));

struct Sample {
  Common Base;
  std::string Name;
  bool On = false;
  int Port = 0;
  std::int8_t Tiny = 0;
  std::uint16_t Version = 0;
  std::int64_t Lifetime = 0;
  std::uint64_t Huge = 0;
  std::vector<std::string> Addrs;
  std::map<std::string, std::string> Domains;
  std::map<std::string, nlohmann::json> Options;
  std::vector<Node> Certs;
  Broker OIB;
  Pairs Custom;
  int Last = 0;
};
ORV_RECORD(Sample, (Base, "", Inline()), (Name, "name"), (On, "on"), (Port, "port"), (Tiny, "tiny"),
           (Version, "version"), (Lifetime, "lifetime"), (Huge, "huge"), (Addrs, "addrs"),
           (Domains, "domains"), (Options, "options"), (Certs, "certs"), (OIB, "oib"),
           (Custom, "custom"), (Last, "last"));

}  // namespace test

// The test's own decoder: records every value it is given.
template <>
struct CustomDecoder<test::Pairs> {
  static Status Decode(std::string_view value, test::Pairs& into) {
    if (value == "refuse") return Fail("refused");
    into.seen.emplace_back(value);
    return {};
  }
};

namespace test {
namespace {

using Env = std::map<std::string, std::string>;

Lookup From(const Env& env) {
  return [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvConfigConvert, Booleans) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (auto bad : {"", "yes", "on", "tRUE", " true", "2"}) EXPECT_FALSE(ParseBool(bad)) << bad;
}

TEST(EnvConfig, IntegersInTheirBasesAndWithinTheFieldRange) {
  struct Case {
    const char* variable;
    const char* value;
    std::int64_t want;  // ignored when the value is refused
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"X_PORT", "3000", 3000, nullptr},
      {"X_PORT", "0x0BB8", 3000, nullptr},
      {"X_PORT", "0XbB8", 3000, nullptr},
      {"X_PORT", "05670", 3000, nullptr},
      {"X_PORT", "-0x10", -16, nullptr},
      {"X_PORT", "+12", 12, nullptr},
      {"X_PORT", "0", 0, nullptr},
      {"X_PORT", "-2147483648", -2147483648LL, nullptr},
      {"X_PORT", "2147483648", 0, "value out of range"},
      {"X_PORT", "", 0, "invalid syntax"},
      {"X_PORT", "08", 0, "invalid syntax"},
      {"X_PORT", "0x", 0, "invalid syntax"},
      {"X_PORT", "12a", 0, "invalid syntax"},
      {"X_PORT", " 1", 0, "invalid syntax"},
      {"X_PORT", "1_000", 0, "invalid syntax"},
      {"X_TINY", "-128", -128, nullptr},
      {"X_TINY", "0x80", 0, "value out of range"},
      {"X_VERSION", "0x303", 771, nullptr},
      {"X_VERSION", "65536", 0, "value out of range"},
      {"X_VERSION", "-1", 0, "invalid syntax"},
      {"X_VERSION", "+1", 0, "invalid syntax"},
      {"X_LIFETIME", "-9223372036854775808", INT64_MIN, nullptr},
      {"X_LIFETIME", "0x7fffffffffffffff", INT64_MAX, nullptr},
      {"X_LIFETIME", "9223372036854775808", 0, "value out of range"},
      {"X_LIFETIME", "99999999999999999999999", 0, "value out of range"},
      {"X_HUGE", "0xffffffffffffffff", -1, nullptr},
      {"X_HUGE", "18446744073709551616", 0, "value out of range"},
  };
  for (const auto& c : cases) {
    Env env{{c.variable, c.value}};
    Sample s;
    auto st = Process("x", s, From(env));
    std::string what = std::string(c.variable) + "=" + c.value;
    if (c.error) {
      ASSERT_FALSE(st) << what;
      EXPECT_NE(st.error().message.find(c.error), std::string::npos)
          << what << ": " << st.error().message;
      continue;
    }
    ASSERT_TRUE(st) << what << ": " << st.error().message;
    std::string var = c.variable;
    std::int64_t got = var == "X_PORT"       ? s.Port
                       : var == "X_TINY"     ? s.Tiny
                       : var == "X_VERSION"  ? s.Version
                       : var == "X_LIFETIME" ? s.Lifetime
                                             : static_cast<std::int64_t>(s.Huge);
    EXPECT_EQ(got, c.want) << what;
  }
}

TEST(EnvConfig, NamesComeFromFieldNamesDepthFirst) {
  Env env{{"ORV_DB_KIND", "k"},
          {"ORV_DB_NAME", "n"},
          {"ORV_DB_ON", "true"},
          {"ORV_DB_OIB_ENABLED", "1"},
          {"ORV_DB_OIB_HOST_SECRET", "s"},
          {"ORV_DB_OIB_HOST_ADDRESS", "http://b"},
          {"ORV_DB_OIB", "ignored"},
          {"ORV_DB_name", "lower case is another variable"}};
  Sample s;
  auto st = Process("ORV_DB", s, From(env));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(s.Base.Kind, "k");
  EXPECT_EQ(s.Name, "n");
  EXPECT_TRUE(s.On);
  EXPECT_TRUE(s.OIB.Enabled);
  EXPECT_EQ(s.OIB.Host.Secret, "s");
  EXPECT_EQ(s.OIB.Host.Address, "http://b");
}

TEST(EnvConfig, VariablesThatNameNoFieldAreFound) {
  const auto known = VariableNames<Sample>("orv_db");
  EXPECT_EQ(known.front(), "ORV_DB_KIND");
  EXPECT_NE(std::find(known.begin(), known.end(), "ORV_DB_OIB_HOST_SECRET"), known.end());
  EXPECT_EQ(std::find(known.begin(), known.end(), "ORV_DB_OIB"), known.end());
  const char* const environment[] = {"ORV_DB_NAME=n",
                                     "ORV_DB_OIBHOST_SECRET=s",  // the section's name misspelt
                                     "ORV_DB_OIB=x",             // a section, not a setting
                                     "ORV_DB_name=lower case",
                                     "ORV_DB_OIB_HOST_SECRET",  // no "=": still a name
                                     "ORV_DB=",
                                     "ORV_DBX_NAME=another prefix",
                                     "PATH=/bin",
                                     nullptr};
  EXPECT_EQ(UnknownVariables("ORV_DB", known, environment),
            (std::vector<std::string>{"ORV_DB_OIBHOST_SECRET", "ORV_DB_OIB", "ORV_DB_name"}));
  EXPECT_TRUE(UnknownVariables("ORV_DB", known, nullptr).empty());
}

TEST(EnvConfig, UnsetLeavesTheFieldAndEmptyReplacesIt) {
  Sample s;
  s.Name = "from file";
  s.Addrs = {"a:1"};
  s.Domains = {{"d", "1"}};
  Env env{{"X_ADDRS", ""}, {"X_DOMAINS", "  "}};
  ASSERT_TRUE(Process("x", s, From(env)));
  EXPECT_EQ(s.Name, "from file");
  EXPECT_TRUE(s.Addrs.empty());
  EXPECT_TRUE(s.Domains.empty());

  Env name_only{{"X_NAME", ""}};
  ASSERT_TRUE(Process("x", s, From(name_only)));
  EXPECT_EQ(s.Name, "");
}

TEST(EnvConfig, ListsAndMaps) {
  Sample s;
  s.Domains = {{"old", "x"}};
  Env env{{"X_ADDRS", "a:1,,b:2"},
          {"X_DOMAINS", "a:1,b:2,a:3"},
          {"X_OPTIONS", "x:1,y:"},
          {"X_CERTS", "one,two,three"}};
  auto st = Process("x", s, From(env));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(s.Addrs, (std::vector<std::string>{"a:1", "", "b:2"}));
  EXPECT_EQ(s.Domains, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  ASSERT_EQ(s.Options.size(), 2u);
  EXPECT_TRUE(s.Options.at("x").is_null());
  EXPECT_TRUE(s.Options.at("y").is_null());
  ASSERT_EQ(s.Certs.size(), 3u);
  EXPECT_EQ(s.Certs[2].Address, "");
}

TEST(EnvConfig, BadMapItemsAreNamed) {
  for (auto [value, item] : {std::pair{"a:b:c", "\"a:b:c\""}, std::pair{"a:1,b", "\"b\""},
                             std::pair{"a:1,", "\"\""}, std::pair{"t\"ab\t", "\"t\\\"ab\\t\""}}) {
    Sample s;
    Env env{{"X_DOMAINS", value}};
    auto st = Process("x", s, From(env));
    ASSERT_FALSE(st) << value;
    EXPECT_NE(st.error().message.find(std::string("invalid map item: ") + item), std::string::npos)
        << st.error().message;
    EXPECT_TRUE(s.Domains.empty()) << "a refused map changes nothing";
    if (std::string(value).find(',') != std::string::npos) {
      EXPECT_EQ(st.error().message.find(value), std::string::npos)
          << "the whole value stays out of the error: " << st.error().message;
    }
  }
}

TEST(EnvConfig, FirstFailureStopsTheWalkAndIsDescribed) {
  Sample s;
  Env env{{"X_NAME", "applied"}, {"X_PORT", "nope"}, {"X_TINY", "1"}, {"X_LAST", "7"}};
  auto st = Process("x", s, From(env));
  ASSERT_FALSE(st);
  EXPECT_EQ(s.Name, "applied");  // before the failure, in field order
  EXPECT_EQ(s.Tiny, 0);          // after it
  EXPECT_EQ(s.Last, 0);
  const auto& m = st.error().message;
  for (auto part : {"X_PORT", "Port", "\"nope\"", "int32", "invalid syntax"}) {
    EXPECT_NE(m.find(part), std::string::npos) << part << " missing in " << m;
  }
}

TEST(EnvConfig, CustomDecoderGetsTheWholeValue) {
  Sample s;
  Env env{{"X_CUSTOM", "a:1,b"}, {"X_LAST", "1"}};
  ASSERT_TRUE(Process("x", s, From(env)));
  EXPECT_EQ(s.Custom.seen, (std::vector<std::string>{"a:1,b"}));

  Env refuse{{"X_CUSTOM", "refuse"}, {"X_LAST", "2"}};
  auto st = Process("x", s, From(refuse));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("refused"), std::string::npos);
  EXPECT_EQ(s.Last, 1);
}

TEST(EnvConfig, ReadsTheProcessEnvironmentByDefault) {
  ::setenv("ORV_ENVCONFIG_TEST_PORT", "0x10", 1);
  ::setenv("ORV_ENVCONFIG_TEST_NAME", "", 1);
  ::unsetenv("ORV_ENVCONFIG_TEST_ON");
  Sample s;
  s.Name = "x";
  auto st = Process("orv_envconfig_test", s);
  ::unsetenv("ORV_ENVCONFIG_TEST_PORT");
  ::unsetenv("ORV_ENVCONFIG_TEST_NAME");
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(s.Port, 16);
  EXPECT_EQ(s.Name, "");
  EXPECT_FALSE(s.On);
}

}  // namespace
}  // namespace test
}  // namespace orv::platform::envconfig
