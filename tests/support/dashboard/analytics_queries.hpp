#pragma once

#include "dashboard/analytics/query.hpp"

namespace orv::dashboard::analytics::testing {

// The two days the analytics tests ask about: 4 to 5 May 2020.
inline Query May4To5() {
  Query q;
  q.Start = {4, 5, 2020, 0};
  q.End = {5, 5, 2020, 0};
  return q;
}

}  // namespace orv::dashboard::analytics::testing
