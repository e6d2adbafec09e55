#include "gatewaylib/trace/span_ids.hpp"

#include <random>

namespace orv::gatewaylib::trace {

std::uint64_t NewId() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uint64_t id = 0;
  while (id == 0) id = generator();
  return id;
}

}  // namespace orv::gatewaylib::trace
