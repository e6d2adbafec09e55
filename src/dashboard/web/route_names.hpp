#pragma once
// The names under which the start-up registers the guards of this folder: the route tables
// name them with these constants, so a mistyped name fails to compile.
#include <string_view>

namespace orv::dashboard::web {

// Guards (middleware).
inline constexpr std::string_view kInstrumentationMW = "InstrumentationMW";

}  // namespace orv::dashboard::web
