#pragma once

// The progress reporter: the plan of steps, their states, timings and the
// summary.

#include "base/error.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::ux {

// The state of one step: "pending", "running", "completed", "failed" or
// "skipped".
using StepStatus = std::string;

inline constexpr std::string_view kStepPending = "pending";
inline constexpr std::string_view kStepRunning = "running";
inline constexpr std::string_view kStepCompleted = "completed";
inline constexpr std::string_view kStepFailed = "failed";
// No operation sets it; the summary still has a marker for it.
inline constexpr std::string_view kStepSkipped = "skipped";

// One step of the plan.
struct ProgressStep {
  std::string Name;        // short key, shown in compact lines and the summary
  std::string Description; // human wording, shown in verbose lines
  // 0 until the step completes or fails; then the time from the reporter's
  // creation to that moment.
  std::chrono::nanoseconds Duration{0};
  StepStatus Status;
};

// The monotonic clock a reporter reads; tests pass a fake one.
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Announces a plan of steps on one stream, compact (one line per step) or
// verbose (one line per event, with timings). Writing errors are ignored.
class ProgressReporter {
public:
  ProgressReporter(std::ostream& writer, bool verbose, ProgressClock clock);

  // Appends a pending step; prints nothing.
  void AddStep(std::string name, std::string description);
  // Mark a step running, completed or failed and print its line. An index
  // outside the plan is ignored without output.
  void StartStep(int stepIndex);
  void CompleteStep(int stepIndex);
  void FailStep(int stepIndex, const Error& err);
  // Prints the total time and the completed count; verbose mode adds one line
  // per step.
  void PrintSummary();

  // The number of steps whose status is "completed".
  [[nodiscard]] int getCompletedCount() const;
  // The marker of a status: ✅ ❌ 🔄 ⏳ ⏭️, and ❓ for any other value.
  [[nodiscard]] static std::string_view getStatusEmoji(std::string_view status);

  // The plan in the order of adding.
  [[nodiscard]] const std::vector<ProgressStep>& steps() const { return steps_; }
  // The index of the most recently started step, -1 before any.
  [[nodiscard]] int current() const { return current_; }

private:
  [[nodiscard]] bool inRange(int stepIndex) const;
  [[nodiscard]] std::chrono::nanoseconds elapsed() const;
  void write(std::string_view text);

  std::ostream* writer_;
  bool verbose_;
  ProgressClock clock_;
  std::chrono::steady_clock::time_point startTime_;
  std::vector<ProgressStep> steps_;
  int current_ = -1;
};

// A reporter on `writer` with an empty plan, timed from now on the steady clock.
[[nodiscard]] ProgressReporter NewProgressReporter(std::ostream& writer, bool verbose);
// The same with a clock of the caller's choosing.
[[nodiscard]] ProgressReporter NewProgressReporter(std::ostream& writer, bool verbose, ProgressClock clock);

} // namespace tessellon::ux
