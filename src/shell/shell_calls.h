#pragma once

// The shell's own calls that the page may make past the permission gate: the
// window's title and state, the native dialogs, and leaving or restarting
// the program.
//
// Test-only environment variables answer the native dialogs without showing
// them, so the end-to-end tests can walk through flows that ask the user:
//   TUVEK_TEST_PICK_FOLDER   the folder an open dialog for folders returns
//   TUVEK_TEST_PICK_FILE     the file an open dialog returns (":"-separated
//                            list for a multiple selection)
//   TUVEK_TEST_SAVE_PATH     the path a save dialog returns
//   TUVEK_TEST_DIALOG_ANSWER "yes" or "no" for ask and confirm; message
//                            dialogs return at once
// Set but empty, the first three answer as a cancelled dialog (null).
//   TUVEK_TEST_DIALOG_LOG    a file to which every dialog call, answered by
//                            a variable above or shown, appends one JSON
//                            line {"call", "args"}: what the page asked for

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app_handle.h"
#include "shell/ipc.h"

namespace shell {

//! What the shell's calls act on; implemented by the application.
class AppControl {
 public:
  virtual ~AppControl() = default;
  //! The main window, or null when it is gone.
  virtual GtkWindow* main_window() = 0;
  //! Ends the program with `code` once the window has closed.
  virtual void exit(int code) = 0;
  //! Ends the program and starts it again.
  virtual void restart() = 0;
  //! The page took a "close-requested" event in hand: it saves, asks the
  //! user where it may, and ends the program itself.
  virtual void acknowledge_close() = 0;
  //! Remembers a path the user chose in a save dialog: the program may
  //! write there although it lies outside the open project.
  virtual void record_save_pick(const std::string& path) = 0;
  //! The handle through which events reach the page from any thread.
  virtual std::shared_ptr<AppHandle> app_handle() = 0;
};

std::unique_ptr<ShellCalls> make_shell_calls(AppControl& control);

}  // namespace shell
