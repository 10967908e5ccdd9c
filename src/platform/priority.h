#pragma once

// Background work (building the semantic index, extracting document text)
// runs at a lower scheduling priority than the window and the command
// thread, so that typing stays smooth while a large project is indexed. On
// Linux the priority (the nice value) belongs to each thread; threads and
// processes a thread starts begin with its value.

namespace platform {

//! The nice value of background work.
inline constexpr int k_background_nice = 10;

//! Lowers the calling thread to the background priority. A thread already
//! at that priority or lower stays as it is; a refusal changes nothing.
void lower_thread_priority();

//! The calling thread's nice value.
int thread_nice_value();

}  // namespace platform
