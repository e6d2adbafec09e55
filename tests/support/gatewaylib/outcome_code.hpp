#pragma once
// For tables of step cases: a step's outcome as one number, so that a table's column can hold
// refusals and the other flows alike. A refusal gives its status, a request passed on 200, a
// step that answered itself kAnsweredCode, and the two waits kWouldBlockCase and kHeldCase.
//
//   EXPECT_EQ(CaseCode(step.ProcessRequest(x, {})), c.code);  // c.code: 200, 403, kWouldBlockCase
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::test_support {

using gatewaylib::middleware::kAnsweredCode;
inline constexpr int kWouldBlockCase = -1;
inline constexpr int kHeldCase = -2;

inline int CaseCode(const gatewaylib::middleware::Outcome& outcome) {
  using gatewaylib::middleware::Flow;
  switch (outcome.flow) {
    case Flow::kNext:
      return 200;
    case Flow::kAnswered:
      return kAnsweredCode;
    case Flow::kFailed:
      return outcome.status;
    case Flow::kWouldBlock:
      return kWouldBlockCase;
    case Flow::kHeld:
      return kHeldCase;
  }
  return 0;
}

}  // namespace orv::test_support
