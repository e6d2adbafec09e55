#pragma once
// Fan-out of a request's independent, blocking tasks (one remote call each) onto a fixed set of
// worker threads shared by the whole process, so that many requests at once never start more
// threads than that.
//
//   std::vector<Result> slots(ids.size());
//   fanout::ForEachIndex(ids.size(), [&](std::size_t i) { slots[i] = Read(ids[i]); });
//
// The call returns when every task has ended. The calling thread runs the tasks no worker has
// taken yet, so a call always finishes, also when every worker is busy or when it is made
// from inside a task. A task must not throw.
#include <cstddef>
#include <functional>

namespace orv::lib::fanout {

// Threads of the shared set.
inline constexpr std::size_t kWorkers = 16;

void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace orv::lib::fanout
