/*
 * Subtracts entry lists by name and policy id and uses the result to rebuild a catalogue around
 * entries the sender was not shown.
 */
#include "dashboard/portal/catalogue_merge.hpp"

#include <algorithm>

namespace orv::dashboard::portal {

APIDescriptionList difference(const APIDescriptionList& from, const APIDescriptionList& without) {
  APIDescriptionList out;
  for (const auto& entry : from) {
    const bool listed = std::ranges::any_of(without, [&](const APIDescription& other) {
      return other.Name == entry.Name && other.PolicyID == entry.PolicyID;
    });
    if (!listed) out.push_back(entry);
  }
  return out;
}

APIDescriptionList MergeCatalogueEntries(const APIDescriptionList& stored,
                                         const APIDescriptionList& visible,
                                         const APIDescriptionList& sent) {
  // With stored {h, v1, v2}, visible {v1, v2} and sent {v2}, this leaves {h} and the result is {h,
  // v2}: v1 was shown but not sent back, so it is dropped.
  APIDescriptionList merged = difference(stored, visible);
  merged.insert(merged.end(), sent.begin(), sent.end());
  return merged;
}

}  // namespace orv::dashboard::portal
