// The progress reporter.

#include "ux/progress.h"

#include "base/text.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace tessellon::ux {

// Keeps an ordered plan of steps and prints their changes of state to one stream. AddStep builds
// the plan; StartStep, CompleteStep and FailStep then address a step by its index in adding order,
// and PrintSummary reads the stored states and durations back. Times come from elapsed(), which
// counts from the construction of the reporter. startTime_ calls clock_ here, so clock_ must stay
// declared before it in the class. The stream is held by pointer and must outlive the reporter.
ProgressReporter::ProgressReporter(std::ostream& writer, bool verbose, ProgressClock clock)
    : writer_(&writer), verbose_(verbose), clock_(std::move(clock)), startTime_(clock_()) {}

ProgressReporter NewProgressReporter(std::ostream& writer, bool verbose) {
  return NewProgressReporter(writer, verbose, [] { return std::chrono::steady_clock::now(); });
}

ProgressReporter NewProgressReporter(std::ostream& writer, bool verbose, ProgressClock clock) {
  return ProgressReporter(writer, verbose, std::move(clock));
}

void ProgressReporter::AddStep(std::string name, std::string description) {
  steps_.push_back(
      ProgressStep{std::move(name), std::move(description), std::chrono::nanoseconds(0), StepStatus(kStepPending)});
}

void ProgressReporter::StartStep(int stepIndex) {
  if (!inRange(stepIndex)) return;
  current_ = stepIndex;
  ProgressStep& step = steps_[static_cast<std::size_t>(stepIndex)];
  // The previous state is not checked: starting a finished step again puts it back to running, and
  // its old Duration stays until it finishes once more.
  step.Status = kStepRunning;
  // Compact mode leaves the line open for the step's final marker.
  write(verbose_ ? fmt::format("🔄 Starting: {}\n", step.Description) : fmt::format("🔄 {}... ", step.Name));
}

void ProgressReporter::CompleteStep(int stepIndex) {
  if (!inRange(stepIndex)) return;
  ProgressStep& step = steps_[static_cast<std::size_t>(stepIndex)];
  step.Status = kStepCompleted;
  // Measured from the reporter's creation, not from StartStep: steps that finish after 10 s and 25
  // s store 10 s and 25 s, so the durations must not be added up.
  step.Duration = elapsed();
  // Compact mode writes the bare marker because StartStep left "name... " open on the line; output
  // in between would separate the two.
  write(verbose_ ? fmt::format("✅ Completed: {} (took {})\n", step.Description, FormatDuration(step.Duration))
                 : std::string("✅\n"));
}

void ProgressReporter::FailStep(int stepIndex, const Error& err) {
  if (!inRange(stepIndex)) return;
  ProgressStep& step = steps_[static_cast<std::size_t>(stepIndex)];
  step.Status = kStepFailed;
  step.Duration = elapsed();
  // The cause may name the user's paths; the line stays one line.
  const std::string cause = EscapeControls(err.Message());
  write(verbose_ ? fmt::format("❌ Failed: {} (took {}) - {}\n", step.Description, FormatDuration(step.Duration), cause)
                 : fmt::format("❌ ({})\n", cause));
}

void ProgressReporter::PrintSummary() {
  const std::chrono::nanoseconds total = elapsed();
  std::string text = "\n📊 Build Summary:\n";
  text += fmt::format("   Total time: {}\n", FormatDuration(total));
  text += fmt::format("   Steps completed: {}/{}\n", getCompletedCount(), steps_.size());
  if (verbose_) {
    text += "\n📋 Step Details:\n";
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      const ProgressStep& step = steps_[i];
      text += fmt::format("   {}. {} {}", i + 1, getStatusEmoji(step.Status), step.Name);
      // Steps that never finished still hold 0 and are listed without a time.
      if (step.Duration > std::chrono::nanoseconds(0)) text += fmt::format(" ({})", FormatDuration(step.Duration));
      text += "\n";
    }
  }
  write(text);
}

int ProgressReporter::getCompletedCount() const {
  int count = 0;
  for (const ProgressStep& step : steps_) {
    if (step.Status == kStepCompleted) ++count;
  }
  return count;
}

std::string_view ProgressReporter::getStatusEmoji(std::string_view status) {
  if (status == kStepCompleted) return "✅";
  if (status == kStepFailed) return "❌";
  if (status == kStepRunning) return "🔄";
  if (status == kStepPending) return "⏳";
  if (status == kStepSkipped) return "⏭️";
  return "❓";
}

bool ProgressReporter::inRange(int stepIndex) const {
  // Rejects -1, the value of current() before the first start, and every index while the plan is
  // empty.
  return stepIndex >= 0 && static_cast<std::size_t>(stepIndex) < steps_.size();
}

std::chrono::nanoseconds ProgressReporter::elapsed() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_() - startTime_);
}

void ProgressReporter::write(std::string_view text) {
  // Flushed so that an open compact line shows while its step runs. Progress
  // output is best effort: a failing stream must not stop the build.
  try {
    *writer_ << text << std::flush;
  } catch (const std::exception&) { // NOLINT(bugprone-empty-catch): errors are ignored on purpose
  }
}

} // namespace tessellon::ux
