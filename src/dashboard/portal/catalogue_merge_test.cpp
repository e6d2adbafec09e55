/*
 * Checks which entries a catalogue subtraction keeps and in which order a merged catalogue lists
 * them, comparing "name/policy" texts.
 */
#include "dashboard/portal/catalogue_merge.hpp"

#include <gtest/gtest.h>

namespace orv::dashboard::portal {
namespace {

APIDescription Entry(std::string name, std::string policy) {
  return APIDescription{.Name = std::move(name), .PolicyID = std::move(policy)};
}

// Joins the two fields that difference matches on, so a failed comparison prints readable texts.
std::vector<std::string> Names(const APIDescriptionList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Name + "/" + e.PolicyID);
  return out;
}

TEST(CatalogueMerge, DifferenceMatchesOnNameAndPolicyTogether) {
  const APIDescriptionList from = {Entry("a", "p1"), Entry("a", "p2"), Entry("b", "p1"),
                                   Entry("a", "p1")};
  const APIDescriptionList without = {Entry("a", "p1"), Entry("b", "p9")};
  // Both a/p1 entries go; a/p2 stays because only its name matches, and b/p1 stays because its
  // policy differs from that of b/p9.
  EXPECT_EQ(Names(difference(from, without)), (std::vector<std::string>{"a/p2", "b/p1"}));
  EXPECT_EQ(Names(difference(from, {})), Names(from));  // duplicates kept
}

TEST(CatalogueMerge, HiddenEntriesFirstThenTheSentOnes) {
  const APIDescriptionList stored = {Entry("h1", "p1"), Entry("v1", "p2"), Entry("h2", "p3"),
                                     Entry("v2", "p4"), Entry("h3", "p5")};
  const APIDescriptionList visible = {Entry("v1", "p2"), Entry("v2", "p4")};
  const APIDescriptionList sent = {Entry("v2", "p4")};
  // v1 was visible but not sent, so it is gone; v2 was sent, so it moves behind h3.
  EXPECT_EQ(Names(MergeCatalogueEntries(stored, visible, sent)),
            (std::vector<std::string>{"h1/p1", "h2/p3", "h3/p5", "v2/p4"}));
}

}  // namespace
}  // namespace orv::dashboard::portal
