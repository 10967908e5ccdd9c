#pragma once

namespace util {

//! Readies the crypto library once per process, before its first use.
//! Worker threads of the shared pool hash texts and live until the very end;
//! the library's own clean-up at exit would free its shared tables under
//! them and leave their per-thread state unreachable. It is told not to
//! register that clean-up: the process's end frees everything anyway.
void init_crypto();

}  // namespace util
