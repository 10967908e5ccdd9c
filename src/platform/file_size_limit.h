#pragma once

// A write past the file-size limit (`ulimit -f`, set by a session or a
// service manager) sends the writer SIGXFSZ, whose default ends the
// process: the window would vanish mid-save and tuvek-invoke answer nothing.
// With the signal handled, the write fails with EFBIG instead ("File too
// large"), and the safe writes leave the old file whole and remove their
// temporary file, as on any other failed write.

namespace platform {

//! Installs a handler of SIGXFSZ that does nothing. Called once at the
//! start of each program, before any thread. Not SIG_IGN: an ignored signal
//! stays ignored in the programs this one starts, a handled one goes back
//! to its default there.
void survive_file_size_limit();

}  // namespace platform
