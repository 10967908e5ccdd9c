// The rule by which the window's close and the end signals go through the
// page: sequences of what happens, and what the application is told to do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/close_request.h"

namespace {

using shell::CloseRequest;

// One letter per event: w window close, s signal, a acknowledged, d deadline.
// Each step written as: "tell(ask)" / "tell(quiet)", "arm N", "disarm", "close", or "-" for nothing.
std::string describe(const CloseRequest::Step& step) {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (step.tell_page) add(step.ask ? "tell(ask)" : "tell(quiet)");
  if (step.disarm) add("disarm");
  if (step.arm.count() > 0) add("arm " + std::to_string(step.arm.count()));
  if (step.close_now) add("close");
  return text.empty() ? "-" : text;
}

std::vector<std::string> run(const std::string& events) {
  CloseRequest rule;
  std::vector<std::string> steps;
  for (char event : events) {
    switch (event) {
      case 'w': steps.push_back(describe(rule.window_close())); break;
      case 's': steps.push_back(describe(rule.signal())); break;
      case 'a': steps.push_back(describe(rule.acknowledged())); break;
      case 'd': steps.push_back(describe(rule.deadline())); break;
    }
  }
  return steps;
}

TEST(CloseRequest, GoesThroughThePageAndNeverWaitsForASilentOne) {
  struct Case {
    const char* events;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      // The page answers: no deadline keeps running, the user may take their time.
      {"wa", {"tell(ask) arm 3000", "disarm"}},
      // A page that never answers: the window closes after 3 s.
      {"wd", {"tell(ask) arm 3000", "close"}},
      // A second close while the page asks brings the question forward; it is acknowledged again.
      {"wawa", {"tell(ask) arm 3000", "disarm", "tell(ask) arm 3000", "disarm"}},
      // A second close before any answer keeps the first deadline.
      {"wwd", {"tell(ask) arm 3000", "tell(ask)", "close"}},
      // A signal: saves without a question; the answer does not stop the deadline.
      {"sad", {"tell(quiet) arm 3000", "-", "close"}},
      // A second signal ends at once.
      {"ss", {"tell(quiet) arm 3000", "close"}},
      // A signal while the page asks about a window close: it ends without the question.
      {"wasd", {"tell(ask) arm 3000", "disarm", "tell(quiet) arm 3000", "close"}},
      // A window close after a signal adds nothing.
      {"sw", {"tell(quiet) arm 3000", "-"}},
  };
  for (const auto& [events, steps] : cases) EXPECT_EQ(run(events), steps) << events;
}

}  // namespace
