/*
 * Turns the sampler settings into one callable that decides whether a new trace is recorded. The
 * "mod" and "boundary" samplers compute the answer from the trace id alone, so the same id gives
 * the same answer under the same settings. The "count" sampler ignores the id and walks a shuffled
 * table that all copies of the callable share.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <random>
#include <vector>

#include "fmt/format.h"
#include "gatewaylib/trace/zipkin_tracer.hpp"

namespace orv::gatewaylib::trace {
namespace {

Sampler Always() {
  return [](std::uint64_t) { return true; };
}
Sampler Never() {
  return [](std::uint64_t) { return false; };
}

// round(100 × rate) of every 100 decisions, in an order drawn once.
Sampler Counting(double rate) {
  // Held through a shared_ptr because std::function copies its target and a mutex cannot be
  // copied; the copies then advance one common position.
  struct State {
    std::mutex mu;
    std::vector<bool> decisions = std::vector<bool>(100, false);
    std::size_t next = 0;
  };
  auto state = std::make_shared<State>();
  // GetSampler lets through only rates from 0.01 to below 1, so this is 1 to 100 and stays inside
  // the table: 0.25 marks 25 slots.
  const auto taken = static_cast<std::size_t>(std::lround(100 * rate));
  std::vector<std::size_t> order(100);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64{std::random_device{}()});
  for (std::size_t i = 0; i < taken; ++i) state->decisions[order[i]] = true;
  return [state](std::uint64_t) {
    std::lock_guard lock(state->mu);
    bool sampled = state->decisions[state->next];
    state->next = (state->next + 1) % state->decisions.size();
    return sampled;
  };
}

}  // namespace

Result<Sampler> GetSampler(const ZipkinSamplerConfig& s) {
  if (s.Name.empty()) return Always();
  if (s.Name == "mod") {
    const std::uint64_t mod = s.Mod;
    if (mod <= 1) return Always();
    // With mod 4, id 8 is sampled and id 9 is not.
    return Sampler([mod](std::uint64_t id) { return id % mod == 0; });
  }
  if (s.Name == "count") {
    if (s.Rate == 0) return Never();
    if (s.Rate == 1) return Always();
    if (s.Rate < 0.01 || s.Rate > 1) {
      return Fail(fmt::format("zipkin: count sampler rate should be 0, 1 or between 0.01 and 1, "
                              "not {}",
                              s.Rate),
                  ErrorKind::kInvalidArgument);
    }
    return Counting(s.Rate);
  }
  if (s.Name == "boundary") {
    if (s.Rate == 0) return Never();
    if (s.Rate == 1) return Always();
    if (s.Rate < 0.0001 || s.Rate > 1) {
      return Fail(fmt::format("zipkin: boundary sampler rate should be 0, 1 or between 0.0001 "
                              "and 1, not {}",
                              s.Rate),
                  ErrorKind::kInvalidArgument);
    }
    // The rate in ten-thousandths. At rate 0.5 and salt 7 the boundary is 5000; id 12345 xor 7 is
    // 12350, its remainder 2350 lies below 5000, and the trace is sampled.
    const auto boundary = static_cast<std::int64_t>(s.Rate * 10000);
    const std::uint64_t salt = static_cast<std::uint64_t>(s.Salt);
    return Sampler([boundary, salt](std::uint64_t id) {
      auto mixed = static_cast<std::int64_t>(id ^ salt);
      // The magnitude, taken so that the most negative value does not overflow.
      std::uint64_t magnitude = mixed < 0 ? 0 - static_cast<std::uint64_t>(mixed)
                                          : static_cast<std::uint64_t>(mixed);
      return static_cast<std::int64_t>(magnitude % 10000) < boundary;
    });
  }
  return Fail("zipkin: unknown sampler " + s.Name, ErrorKind::kInvalidArgument);
}

}  // namespace orv::gatewaylib::trace
