#pragma once

// Worker threads shared by every run of every model in the process. A run
// splits an operator into tasks with `parallel_for`; the calling thread
// works on its own tasks too, so a run asked to use one thread never touches
// the pool. Several runs may split work at the same time. Background
// callers (indexing) have a pool of their own at a low priority: a thread
// cannot raise its priority again once it lowered it. Background work keeps
// one CPU free for the window's page, which draws what the user types.

#include <cstdint>
#include <functional>

namespace engine {

//! Calls `task(i)` for every i in [0, count) using at most `threads` threads
//! (the caller included) and returns when all calls are done. A task must
//! not throw: the other threads still run the tasks after it.
void parallel_for(std::int64_t count, int threads, const std::function<void(std::int64_t)>& task);

//! The CPUs this process may run on (util::available_cpus, at least 1).
int hardware_threads();

//! The threads background work uses at most, the caller included: all the
//! CPUs but one, and never fewer than one.
int background_threads();

//! Makes the calling thread a background one: its priority is lowered
//! (platform::lower_thread_priority) and its parallel_for calls are helped
//! by pool threads of that same low priority, apart from those that help
//! the window's own requests (such as embedding a search query), and use at
//! most background_threads() threads whatever they ask for.
void run_as_background();

}  // namespace engine
