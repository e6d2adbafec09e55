/*
 * Turns caller text into names that can be placed in field paths and sort stages. Ids are
 * rewritten character by character, while sort columns are matched exactly, case included, against
 * a fixed table.
 */
#include "dashboard/analytics/field_paths.hpp"

#include <array>

namespace orv::dashboard::analytics {

std::string EscapeFieldName(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 8);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] == '.') {
      out += "\\u2e";
    } else if (id[i] == '$' && i == 0) {
      out += "\\u24";
    } else {
      out.push_back(id[i]);
    }
  }
  return out;
}

std::string_view SortColumn(std::string_view requested) {
  static constexpr std::array<std::string_view, 11> kColumns = {"Hits",
                                                                "RequestAvg",
                                                                "Success",
                                                                "Error",
                                                                "LastTimeStamp",
                                                                "MaxUpstreamLatency",
                                                                "MinUpstreamLatency",
                                                                "MaxLatency",
                                                                "MinLatency",
                                                                "Latency",
                                                                "UpstreamLatency"};
  for (auto c : kColumns) {
    // Returns the table's view rather than the caller's, so the result stays valid after the
    // requested text is gone.
    if (c == requested) return c;
  }
  return "Hits";
}

}  // namespace orv::dashboard::analytics
