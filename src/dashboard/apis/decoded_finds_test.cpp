// Decoded records are found again only for the very documents object they came from.
#include "dashboard/apis/decoded_finds.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::apis {
namespace {

using Docs = DecodedFinds<int>::Docs;

// Each call makes a new documents object, so two calls with the same strings still give different
// identities.
Docs Stored(std::vector<std::string> docs) {
  return std::make_shared<const std::vector<std::string>>(std::move(docs));
}

TEST(DecodedFinds, AreFoundOnlyForTheDocumentsTheyCameFromWhileHeld) {
  DecodedFinds<int> decoded;
  const Docs docs = Stored({"a", "b"});
  EXPECT_EQ(decoded.Find(docs), nullptr);
  EXPECT_FALSE(decoded.SeenBefore(docs));
  EXPECT_TRUE(decoded.SeenBefore(docs));
  EXPECT_EQ(decoded.Find(docs), nullptr) << "seen, no records kept yet";
  auto records = std::make_shared<const std::vector<int>>(std::vector<int>{1, 2});
  // Keep fills the entry SeenBefore already made for these documents, so their place in the order
  // of replacement stays the same.
  decoded.Keep(docs, records);
  EXPECT_EQ(decoded.Find(docs), records);
  EXPECT_EQ(decoded.Find(Stored({"a", "b"})), nullptr) << "equal documents read anew";

  // The one held longest goes first.
  for (std::size_t i = 1; i < DecodedFinds<int>::kHeld; ++i) {
    // With four slots this loop runs three times and fills the other three; the next new
    // documents, "d" below, wrap round to the first slot, held by `docs`.
    EXPECT_FALSE(decoded.SeenBefore(Stored({"c"})));
  }
  EXPECT_EQ(decoded.Find(docs), records);
  decoded.Keep(Stored({"d"}), records);
  EXPECT_EQ(decoded.Find(docs), nullptr);
  EXPECT_FALSE(decoded.SeenBefore(docs));
}

}  // namespace
}  // namespace orv::dashboard::apis
