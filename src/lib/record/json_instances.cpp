// The JSON tree types' members, compiled once for every program (declared extern in
// json_text.hpp).
#include "lib/record/json_text.hpp"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
