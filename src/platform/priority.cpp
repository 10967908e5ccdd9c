/*
 * Reads and raises the calling thread's nice value, addressing it by thread id.
 */
#include "platform/priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int thread_nice_value() {
  // -1 is also a valid nice value, so only errno marks a failure.
  errno = 0;
  int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 ? value : 0;
}

void lower_thread_priority() {
  if (thread_nice_value() >= k_background_nice) return;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), k_background_nice);
}

}  // namespace platform
