#pragma once

// How the program ends without losing typed text. A close of the window
// (its button, Alt+F4, the window manager) and a request to end the process
// (SIGTERM at logout or shutdown, SIGHUP, SIGINT) both go through the page
// first: it saves what auto-save would and, for a window close, asks about
// text that stays unsaved; then it ends the program itself. A page that does
// not answer must not keep the window, so each request has a deadline.
//
// This is the rule alone, without GTK: the application feeds it what
// happens and carries out the steps it answers.

#include <chrono>

namespace shell {

class CloseRequest {
 public:
  //! How long the page has to acknowledge a window close. Once it has, the
  //! window stays until the user answers the page's question.
  static constexpr std::chrono::milliseconds kAcknowledgeTime{3000};
  //! How long the page has, acknowledged or not, to save and end after a
  //! signal: there is nobody to answer a question then.
  static constexpr std::chrono::milliseconds kSignalTime{3000};

  //! What the application does next.
  struct Step {
    //! Tell the page ("close-requested"); `ask` says whether it may ask the user.
    bool tell_page = false;
    bool ask = false;
    //! Start the deadline with this length (replacing a running one); zero: leave it as it is.
    std::chrono::milliseconds arm{0};
    //! Stop the running deadline.
    bool disarm = false;
    //! End now, by the same path as the page's own exit.
    bool close_now = false;
  };

  //! The window manager asks to close the window.
  Step window_close();
  //! SIGTERM, SIGHUP or SIGINT. A second one ends at once.
  Step signal();
  //! The page took the request in hand.
  Step acknowledged();
  //! The running deadline passed.
  Step deadline();

 private:
  bool m_waiting = false;  // a deadline runs
  bool m_signalled = false;
};

}  // namespace shell
