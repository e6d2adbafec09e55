#pragma once
// Realistic API definitions for the benchmarks: what the web client creates from the sample
// definition, filled in, with a few versions and path rules each.
#include <string>
#include <vector>

namespace orv::bench {

// `count` definitions as JSON texts, as the management API answers them.
std::vector<std::string> SampleDefinitionTexts(int count);

}  // namespace orv::bench
