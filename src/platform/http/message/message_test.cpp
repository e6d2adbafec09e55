#include "platform/http/message/message.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::platform::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Fields(const Headers& headers) {
  Pairs out;
  for (const auto& f : headers.All()) out.emplace_back(f.name, f.value);
  return out;
}

// A list is cleared and filled again for every request of a connection: what it held before
// never shows, whichever operation fills it next.
TEST(Headers, AReusedListShowsOnlyWhatWasPutInSinceItsClear) {
  Headers h;
  const std::string long_value(100, 'v');
  h.Add("Strict-Transport-Security", long_value);
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  h.Add("Cookie", "c=1");
  h.Clear();
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(h.Get("Cookie"), "");
  EXPECT_FALSE(h.Has("X-A"));

  h.Add("X-B", "b");
  EXPECT_EQ(Fields(h), (Pairs{{"X-B", "b"}}));
  h.Set("X-A", "3");  // not there: added at the end
  h.Add("x-a", "4");
  h.Add("X-C", "c");
  h.Set("X-A", "5");  // every value replaced by one, in the first one's place
  EXPECT_EQ(Fields(h), (Pairs{{"X-B", "b"}, {"X-A", "5"}, {"X-C", "c"}}));
  h.Del("x-b");
  EXPECT_EQ(Fields(h), (Pairs{{"X-A", "5"}, {"X-C", "c"}}));
  EXPECT_EQ(h.Values("X-A"), (std::vector<std::string_view>{"5"}));

  // Slots freed by Del are filled again without a trace of what they held.
  h.Add("X-D", "");
  EXPECT_EQ(Fields(h), (Pairs{{"X-A", "5"}, {"X-C", "c"}, {"X-D", ""}}));

  // A copy holds the fields only; clearing one leaves the other as it was.
  Headers copy = h;
  Headers assigned;
  assigned.Add("Old", "x");
  assigned.Add("Older", "y");
  assigned.Add("Oldest", "z");
  assigned.Clear();
  assigned.Add("Kept", "k");
  assigned = h;
  h.Clear();
  EXPECT_EQ(Fields(copy), (Pairs{{"X-A", "5"}, {"X-C", "c"}, {"X-D", ""}}));
  EXPECT_EQ(Fields(assigned), Fields(copy));
  Headers moved = std::move(copy);
  EXPECT_EQ(Fields(moved), Fields(assigned));
  EXPECT_TRUE(copy.Empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
}

// A kept slot takes a name or value longer than its storage, or shorter, exactly as given.
TEST(Headers, AKeptSlotHoldsExactlyWhatIsPutInWhateverItHeldBefore) {
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 29, 31, 33, 100, 1000};
  for (std::size_t before : lengths) {
    for (std::size_t now : lengths) {
      Headers h;
      h.Add(std::string(before, 'n'), std::string(before, 'v'));
      h.Add("Second", std::string(before, 'w'));
      h.Clear();
      std::string name = "N";
      name.append(now, 'a');
      const std::string value(now, 'b');
      h.Add(name, value);
      h.Add("Second", value + "!");
      SCOPED_TRACE(::testing::Message() << before << " then " << now);
      EXPECT_EQ(Fields(h), (Pairs{{name, value}, {"Second", value + "!"}}));
    }
  }
}

TEST(Headers, AddingAFieldsOwnValueCopiesItFirst) {
  Headers h;
  h.Add("A", "short");  // held inside the string object itself, which moves as the list grows
  for (int i = 0; i < 40; ++i) h.Add(fmt::format("A{}", i), h.Get("A"));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(h.Get(fmt::format("A{}", i)), "short");
  h.Clear();
  h.Add("A", "again");
  h.Add("B", h.Get("A"));  // into a kept slot
  EXPECT_EQ(Fields(h), (Pairs{{"A", "again"}, {"B", "again"}}));
}

// Only A to Z have another case: every pair of bytes is compared at the first, a middle and the
// last place of names short and long (compared a byte, a half word or a word at a time).
TEST(EqualsIgnoreCase, OnlyAToZMatchTheirOtherCase) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int{c}; };
  for (std::size_t length : {1u, 3u, 4u, 6u, 7u, 8u, 9u, 13u, 16u, 17u}) {
    for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string a(length, 'k');
      std::string b(length, 'K');
      for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
          a[at] = static_cast<char>(x);
          b[at] = static_cast<char>(y);
          if (EqualsIgnoreCase(a, b) != (lower(x) == lower(y))) {
            ADD_FAILURE() << "bytes " << x << " and " << y << " at " << at << " of " << length;
          }
        }
      }
    }
  }
  EXPECT_FALSE(EqualsIgnoreCase("Host", "Hosts"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
}

// AddView and SetView keep the caller's text itself; Add and Set keep copies, which stay as they
// were when the caller's text changes. CopyTextWithin gives copies to just the fields whose text
// lies in the range, so that the range can be overwritten.
TEST(Headers, ViewsPointAtTheCallersTextAndCopiesAreTheListsOwn) {
  std::string buffer = "Host: h\nX-A: a";
  const std::string_view bytes(buffer);
  Headers h;
  h.AddView(bytes.substr(0, 4), bytes.substr(6, 1));
  h.AddView(bytes.substr(8, 3), bytes.substr(13, 1));
  h.SetView("Cache-Control", "no-store");
  std::string copied = "copied";
  h.Add("X-Copy", copied);
  EXPECT_EQ(h.All()[0].name.data(), buffer.data());
  EXPECT_EQ(h.Get("X-A").data(), buffer.data() + 13);
  copied.assign("CHANGED");
  EXPECT_EQ(h.Get("X-Copy"), "copied");

  h.CopyTextWithin(buffer.data() + 8, buffer.data() + buffer.size());
  buffer.replace(8, 6, "ZZZZZZ");
  EXPECT_EQ(
      Fields(h),
      (Pairs{{"Host", "h"}, {"X-A", "a"}, {"Cache-Control", "no-store"}, {"X-Copy", "copied"}}));
  EXPECT_EQ(h.All()[0].name.data(), buffer.data());  // outside the range: still a view

  // SetView replaces a copied value and drops the later fields of the same name.
  h.Add("x-copy", "second");
  h.SetView("X-COPY", "view");
  EXPECT_EQ(h.Values("X-Copy"), (std::vector<std::string_view>{"view"}));

  // A copy of the list holds copies of every text, views included.
  const Headers copy = h;
  buffer.assign(buffer.size(), '#');
  EXPECT_EQ(copy.Get("Host"), "h");
}

// Texts longer than the store's blocks, and many of them, keep their bytes as the store grows;
// a Set with the list's own value copies it before the list changes.
TEST(Headers, TheStoreKeepsEveryTextInPlaceAsItGrows) {
  Headers h;
  std::vector<std::string> values;
  for (std::size_t n : {10u, 1000u, 5000u, 3u, 1023u, 1025u, 70000u, 7u}) {
    values.push_back(std::string(n, static_cast<char>('a' + values.size())));
    h.Add("F" + std::to_string(values.size()), values.back());
  }
  h.Set("F1", h.Get("F7"));
  h.Set("F9", h.Get("F2"));
  for (std::size_t i = 1; i < values.size(); ++i) {
    EXPECT_EQ(h.Get("F" + std::to_string(i + 1)), values[i]) << i;
  }
  EXPECT_EQ(h.Get("F1"), values[6]);
  EXPECT_EQ(h.Get("F9"), values[1]);
  h.Clear();
  h.Add("After", "clear");
  EXPECT_EQ(Fields(h), (Pairs{{"After", "clear"}}));
}

}  // namespace
}  // namespace orv::platform::http

namespace orv::platform::http {
namespace {

// A list made by ViewOf refers to the other list's text; its own changes go to its own fields
// and store, never to the list it views.
TEST(Headers, AViewOfAListSharesItsTextButNotItsChanges) {
  std::string buffer = "Host: h\nX-A: a";
  Headers source;
  source.AddView(std::string_view(buffer).substr(0, 4), std::string_view(buffer).substr(6, 1));
  source.Add("X-A", "a");
  Headers view;
  view.Add("Stale", "s");
  view.ViewOf(source);
  EXPECT_EQ(Fields(view), (Pairs{{"Host", "h"}, {"X-A", "a"}}));
  EXPECT_EQ(view.Get("Host").data(), buffer.data() + 6);
  EXPECT_EQ(view.Get("X-A").data(), source.Get("X-A").data());

  view.Set("X-A", "changed");
  view.Set("User-Agent", "ua");
  view.DelIf([](const Headers::Field& field) { return field.name == "Host"; });
  EXPECT_EQ(Fields(view), (Pairs{{"X-A", "changed"}, {"User-Agent", "ua"}}));
  EXPECT_EQ(Fields(source), (Pairs{{"Host", "h"}, {"X-A", "a"}}));
}

// The body storage handed out is the answer's own, empty, and comes back as the body without
// a copy; once a body is written, the caller gets fresh storage and its bytes are appended.
TEST(Response, BodyStorageTakenAndHandedBackIsTheBodyUncopied) {
  Response response;
  response.Write(std::string(2000, 'x'));
  response.Reset();  // an answer of usual size leaves its storage for the next
  std::string storage = response.TakeBodyStorage();
  EXPECT_TRUE(storage.empty());
  EXPECT_GE(storage.capacity(), 2000u);
  storage.append("answer");
  const char* bytes = storage.data();
  response.WriteHeader(201);
  response.WriteOwned(std::move(storage));
  EXPECT_EQ(response.Body(), "answer");
  EXPECT_EQ(response.Body().data(), bytes);
  EXPECT_EQ(response.Status(), 201);

  EXPECT_EQ(response.TakeBodyStorage().capacity(), std::string().capacity());
  response.WriteOwned(std::string(" and more"));
  EXPECT_EQ(response.Body(), "answer and more");
}

}  // namespace
}  // namespace orv::platform::http
