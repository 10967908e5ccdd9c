#include "shell/close_request.h"

namespace shell {

CloseRequest::Step CloseRequest::window_close() {
  // Already ending for a signal: the page saves without asking, nothing to add.
  if (m_signalled) return {};
  Step step{.tell_page = true, .ask = true};
  // Each request is told to the page, so a page that already asks brings
  // its question forward; the first unanswered one starts the wait.
  if (!m_waiting) {
    m_waiting = true;
    step.arm = kAcknowledgeTime;
  }
  return step;
}

CloseRequest::Step CloseRequest::signal() {
  if (m_signalled) return {.close_now = true};
  m_signalled = true;
  m_waiting = true;
  return {.tell_page = true, .ask = false, .arm = kSignalTime};
}

CloseRequest::Step CloseRequest::acknowledged() {
  // After a signal the deadline holds whatever the page says.
  if (m_signalled || !m_waiting) return {};
  m_waiting = false;
  return {.disarm = true};
}

CloseRequest::Step CloseRequest::deadline() {
  m_waiting = false;
  return {.close_now = true};
}

}  // namespace shell
