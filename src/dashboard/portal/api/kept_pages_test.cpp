/*
 * Checks which lookups a kept page answers, using a KeptPages and keys built in memory, with no
 * server or store. The first test keeps one page, then looks it up under keys that each differ in
 * one ingredient, and again once a shared value is gone. The second writes a key into a string
 * already used for another and compares it with a fresh one.
 */
#include "dashboard/portal/api/kept_pages.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::portal::api {
namespace {

using platform::gotemplate::Mode;
using platform::gotemplate::TemplateSet;
using record::Json;

TEST(KeptPages, APageIsFoundOnlyForTheSameTemplateValuesAndWhileTheyLive) {
  auto set = std::make_shared<const TemplateSet>(Mode::kHtml);
  auto menus = std::make_shared<const Json>(Json::object());
  const std::map<std::string, Json, std::less<>> own = {{"PortalRoot", "/org/"}, {"OAuth", true}};
  KeptPages pages;
  auto key = KeptPageKey(set, "indexPage", own, {{"Menus", menus}});
  ASSERT_TRUE(key);
  pages.Keep(*key, set, {{"Menus", menus}}, std::make_shared<const std::string>("<p>kept</p>"));
  ASSERT_NE(pages.Find(*key), nullptr);
  EXPECT_EQ(*pages.Find(*key), "<p>kept</p>");

  // Equal in content to the first menus and set, and alive beside them, so only their addresses
  // can tell the keys apart.
  auto other_menus = std::make_shared<const Json>(Json::object());
  auto other_set = std::make_shared<const TemplateSet>(Mode::kHtml);
  struct Case {
    const char* what;
    std::optional<std::string> key;
  };
  // The truth value case rests on the JSON text: true and "true" differ by their quotes.
  const Case others[] = {
      {"another template", KeptPageKey(set, "portalPage", own, {{"Menus", menus}})},
      {"another own value",
       KeptPageKey(set, "indexPage", {{"PortalRoot", "/other/"}, {"OAuth", true}},
                   {{"Menus", menus}})},
      {"a string where a truth value was",
       KeptPageKey(set, "indexPage", {{"PortalRoot", "/org/"}, {"OAuth", "true"}},
                   {{"Menus", menus}})},
      {"another shared value", KeptPageKey(set, "indexPage", own, {{"Menus", other_menus}})},
      {"another template set", KeptPageKey(other_set, "indexPage", own, {{"Menus", menus}})},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    ASSERT_TRUE(other.key);
    EXPECT_EQ(pages.Find(*other.key), nullptr);
  }

  // The shared value let go of: whatever comes to its place is another value.
  const std::string kept_key = *key;
  // The maps passed to KeptPageKey and Keep were temporaries and the page holds its values weakly,
  // so this drops the last owner: the page no longer matches, though the key's text is unchanged.
  menus.reset();
  EXPECT_EQ(pages.Find(kept_key), nullptr);

  // Own values too long to keep by.
  EXPECT_FALSE(KeptPageKey(set, "indexPage",
                           {{"Token", std::string(kMaxKeptPageValuesText + 1, 'x')}}, {}));
}

// A key written over an earlier one (a longer key, or one given up as too long) is the very
// text a fresh key would be.
TEST(KeptPages, AKeyWrittenOverAnotherIsTheFreshKey) {
  auto set = std::make_shared<const TemplateSet>(Mode::kHtml);
  auto menus = std::make_shared<const Json>(Json::object());
  // Shorter than `large`, so a tail left from the earlier key would show in the comparison.
  const std::map<std::string, Json, std::less<>> small = {{"Title", ""}};
  const std::map<std::string, Json, std::less<>> large = {
      {"PortalRoot", "/a-rather-longer-organisation-root/"}, {"Title", "Home"}, {"OAuth", true}};
  // The value alone is 4097 characters against a limit of 4096.
  const std::map<std::string, Json, std::less<>> too_long = {
      {"Token", std::string(kMaxKeptPageValuesText + 1, 'x')}};
  const auto fresh = KeptPageKey(set, "indexPage", small, {{"Menus", menus}});
  ASSERT_TRUE(fresh);
  struct Case {
    const char* what;
    const std::map<std::string, Json, std::less<>>* before;
  };
  for (const Case& c : {Case{"after a longer key", &large}, Case{"after a key too long", &too_long}}) {
    SCOPED_TRACE(c.what);
    std::string text;
    (void)KeptPageKeyInto(text, set, "cataloguePage", *c.before, {});
    // The earlier call's result is ignored because it is false for `too_long`; either way this
    // call must replace whatever `text` holds.
    ASSERT_TRUE(KeptPageKeyInto(text, set, "indexPage", small, {{"Menus", menus}}));
    EXPECT_EQ(text, *fresh);
  }
}

}  // namespace
}  // namespace orv::dashboard::portal::api
