#include "platform/file_size_limit.h"

#include <csignal>

namespace platform {

namespace {

void ignore_signal(int) {}

}  // namespace

void survive_file_size_limit() {
  struct sigaction action{};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  // The write that raised it returns EFBIG whatever this says; other calls
  // the signal meets are taken up again.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace platform
