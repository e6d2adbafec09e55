/*
 * Decides which header fields stay behind when a head is passed on: a fixed set of names plus
 * those the head's own "Connection" fields list. The HopFilter constructor reads the head once and
 * records the listed names with a mask of their lengths; Drops tests the masks first, so letters
 * are compared only when a length matches.
 */
#include "gatewaylib/request/hop_headers.hpp"

#include <algorithm>

#include "gatewaylib/request/field_lists.hpp"

namespace orv::gatewaylib::request {

using platform::http::EqualsIgnoreCase;

bool IsHopHeader(std::string_view name) {
  // Told apart by their length before their letters: most names that pass are of none of these
  // lengths, or differ at once.
  switch (name.size()) {
    case 2: return EqualsIgnoreCase(name, "Te");
    case 7: return EqualsIgnoreCase(name, "Trailer") || EqualsIgnoreCase(name, "Upgrade");
    case 10: return EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Keep-Alive");
    case 16: return EqualsIgnoreCase(name, "Proxy-Connection");
    case 17: return EqualsIgnoreCase(name, "Transfer-Encoding");
    case 18: return EqualsIgnoreCase(name, "Proxy-Authenticate");
    case 19: return EqualsIgnoreCase(name, "Proxy-Authorization");
    default: return false;
  }
}

HopFilter::HopFilter(const platform::http::Headers& headers, bool keep_te_trailers) {
  const auto list = [&](std::string_view item) {
    // Set for items of both stores, because Drops never calls Listed for a name whose length bit
    // is missing.
    listed_lengths_ |= LengthBit(item.size());
    if (listed_count_ < listed_.size()) {
      listed_[listed_count_++] = item;
    } else {
      more_listed_.push_back(item);
    }
  };
  // One pass: the items of every "Connection" field, and the first "Te" value when asked.
  bool te_seen = !keep_te_trailers;
  // Without `keep_te_trailers`, `te_seen` starts true, so the "Te" branch is never entered and
  // `keep_te_` stays false.
  for (const auto& field : headers.All()) {
    if (EqualsIgnoreCase(field.name, "Connection")) {
      ForEachItem(field.value, list);
    } else if (!te_seen && EqualsIgnoreCase(field.name, "Te")) {
      te_seen = true;
      // The whole value must match, letter case included; "trailers, gzip" does not keep the
      // field.
      keep_te_ = field.value == "trailers";
    }
  }
}

bool HopFilter::Listed(std::string_view name) const {
  const auto same = [&](std::string_view listed) { return EqualsIgnoreCase(listed, name); };
  // Slots from `listed_count_` on are empty views and must stay out of the comparison.
  return std::any_of(listed_.begin(), listed_.begin() + static_cast<std::ptrdiff_t>(listed_count_),
                     same) ||
         std::any_of(more_listed_.begin(), more_listed_.end(), same);
}

void RemoveHopHeaders(platform::http::Headers& headers, bool keep_te_trailers) {
  const HopFilter hop(headers, keep_te_trailers);
  headers.DelIf([&](const platform::http::Headers::Field& field) { return hop.Drops(field.name); });
}

}  // namespace orv::gatewaylib::request
