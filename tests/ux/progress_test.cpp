// The progress reporter.

#include "ux/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <streambuf>
#include <string>

namespace tessellon::ux {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test says so.
class FakeClock {
public:
  // The returned callable keeps a pointer to this object, so a later Advance reaches reporters
  // already made, and the clock has to outlive them. In the fixture it does: the reporters are
  // locals of a test body, gone before the fixture's members.
  ProgressClock Clock() {
    return [this] { return now_; };
  }
  void Advance(std::chrono::nanoseconds by) { now_ += by; }

private:
  // Far from the clock's epoch, so a duration wrongly taken from the epoch would show as 1000
  // hours or more.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// A reporter on a captured stream with the build command's plan.
class ProgressReporterTest : public ::testing::Test {
protected:
  // The order of the AddStep calls fixes the indices the tests use: 0 validation, 1 config, 2
  // manifest, 3 output. Durations count from this call, whatever the clock did before it.
  ProgressReporter Make(bool verbose) {
    ProgressReporter reporter = NewProgressReporter(out_, verbose, clock_.Clock());
    reporter.AddStep("validation", "Input validation");
    reporter.AddStep("config", "Configuration loading");
    reporter.AddStep("manifest", "Manifest generation");
    reporter.AddStep("output", "Output file creation");
    return reporter;
  }
  // What was written since the last call.
  std::string Take() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

  std::ostringstream out_;
  FakeClock clock_;
};

TEST_F(ProgressReporterTest, NewReporterHasAPendingPlanAndPrintsNothing) {
  ProgressReporter reporter = Make(true);
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(reporter.current(), -1);
  ASSERT_EQ(reporter.steps().size(), 4U);
  const ProgressStep& step = reporter.steps()[2];
  EXPECT_EQ(step.Name, "manifest");
  EXPECT_EQ(step.Description, "Manifest generation");
  EXPECT_EQ(step.Duration, 0ns);
  EXPECT_EQ(step.Status, "pending");
  EXPECT_EQ(reporter.getCompletedCount(), 0);
}

TEST_F(ProgressReporterTest, CompactModeWritesOneLinePerStep) {
  ProgressReporter reporter = Make(false);

  reporter.StartStep(0);
  // The line stays open, without a line feed, until CompleteStep or FailStep writes the mark that
  // ends it.
  EXPECT_EQ(Take(), "🔄 validation... ");
  EXPECT_EQ(reporter.current(), 0);
  EXPECT_EQ(reporter.steps()[0].Status, "running");
  clock_.Advance(1500us);
  reporter.CompleteStep(0);
  EXPECT_EQ(Take(), "✅\n");

  reporter.StartStep(2);
  clock_.Advance(2ms);
  reporter.FailStep(2, NewError("boom"));
  EXPECT_EQ(Take(), "🔄 manifest... ❌ (boom)\n");
  EXPECT_EQ(reporter.current(), 2);
  EXPECT_EQ(reporter.steps()[2].Status, "failed");
  // 1500us plus 2ms: the time since creation, not the 2ms since this step started.
  EXPECT_EQ(reporter.steps()[2].Duration, 3500us);

  // Brings the total to 1.5 + 2 + 0.5 = 4ms. The failed step does not count as completed, hence
  // 1/4.
  clock_.Advance(500us);
  reporter.PrintSummary();
  EXPECT_EQ(Take(), "\n📊 Build Summary:\n"
                    "   Total time: 4ms\n"
                    "   Steps completed: 1/4\n");
}

// The clock at each event, counted from creation: 250us + 1250us = 1.5ms, + 1750us = 3.25ms, + 90s
// = 1m30.00325s. The last 42ns appear only in the total, which is printed to the nanosecond.
TEST_F(ProgressReporterTest, VerboseModeTimesEveryEventFromCreation) {
  ProgressReporter reporter = Make(true);

  clock_.Advance(250us);
  reporter.StartStep(0);
  clock_.Advance(1250us);
  reporter.CompleteStep(0);
  reporter.StartStep(1);
  clock_.Advance(1750us);
  reporter.CompleteStep(1);
  reporter.StartStep(2);
  clock_.Advance(90s);
  reporter.FailStep(2, Wrap(NewError("exit status 100"), "cannot resolve packages"));
  // Stays running to the end, so its duration is still zero and the details list it without a time
  // in brackets.
  reporter.StartStep(3);
  clock_.Advance(42ns);
  reporter.PrintSummary();

  // Durations are cumulative: the second step's includes the first's.
  EXPECT_EQ(Take(), "🔄 Starting: Input validation\n"
                    "✅ Completed: Input validation (took 1.5ms)\n"
                    "🔄 Starting: Configuration loading\n"
                    "✅ Completed: Configuration loading (took 3.25ms)\n"
                    "🔄 Starting: Manifest generation\n"
                    "❌ Failed: Manifest generation (took 1m30.00325s) - cannot resolve packages: exit status 100\n"
                    "🔄 Starting: Output file creation\n"
                    "\n📊 Build Summary:\n"
                    "   Total time: 1m30.003250042s\n"
                    "   Steps completed: 2/4\n"
                    "\n📋 Step Details:\n"
                    "   1. ✅ validation (1.5ms)\n"
                    "   2. ✅ config (3.25ms)\n"
                    "   3. ❌ manifest (1m30.00325s)\n"
                    "   4. 🔄 output\n");
}

// A failed step's cause may name the user's paths: its line stays one line,
// with the control characters shown escaped.
TEST_F(ProgressReporterTest, FailureLineEscapesTheCause) {
  // The hex escape ends at the bracket, which is no hex digit: the text holds the byte 0x1b, then
  // [2J, then a real line feed. The doubled backslashes in the expected lines stand for the
  // visible, escaped form.
  const Error cause = NewError("open ./x\x1b[2J\n.yaml: no such file");
  ProgressReporter compact = Make(false);
  compact.StartStep(2);
  compact.FailStep(2, cause);
  EXPECT_EQ(Take(), "🔄 manifest... ❌ (open ./x\\x1b[2J\\n.yaml: no such file)\n");
  ProgressReporter verbose = Make(true);
  verbose.StartStep(2);
  verbose.FailStep(2, cause);
  EXPECT_EQ(Take(), "🔄 Starting: Manifest generation\n"
                    "❌ Failed: Manifest generation (took 0s) - open ./x\\x1b[2J\\n.yaml: no such file\n");
}

TEST_F(ProgressReporterTest, OutOfRangeIndicesAreIgnored) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "compact");
    ProgressReporter reporter = Make(verbose);
    reporter.StartStep(1);
    Take();
    // If the clock stood still, a call wrongly applied to a step would record 0ns as well, and the
    // duration check below could not notice it.
    clock_.Advance(1ms);
    // The nearest index on either side of the valid range 0 to 3.
    for (const int index : {-1, 4}) {
      SCOPED_TRACE(index);
      reporter.StartStep(index);
      reporter.CompleteStep(index);
      reporter.FailStep(index, NewError("boom"));
      EXPECT_EQ(Take(), "");
      EXPECT_EQ(reporter.current(), 1);
    }
    for (std::size_t i = 0; i < reporter.steps().size(); ++i) {
      EXPECT_EQ(reporter.steps()[i].Status, i == 1 ? "running" : "pending");
      EXPECT_EQ(reporter.steps()[i].Duration, 0ns);
    }
  }
}

TEST_F(ProgressReporterTest, TransitionsAreNotEnforced) {
  ProgressReporter reporter = Make(true);
  clock_.Advance(1s);
  // A pending step can complete without starting.
  reporter.CompleteStep(0);
  reporter.CompleteStep(1);
  EXPECT_EQ(reporter.getCompletedCount(), 2);
  EXPECT_EQ(reporter.current(), -1);

  // A completed step can fail afterwards; the later call wins.
  clock_.Advance(2s);
  // Step 0 was completed at 1s and fails at 1s + 2s = 3s, which replaces the earlier duration. The
  // completed count drops from 2 to 1, so it follows the present statuses and not the number of
  // CompleteStep calls.
  reporter.FailStep(0, NewError("late"));
  EXPECT_EQ(reporter.getCompletedCount(), 1);
  EXPECT_EQ(reporter.steps()[0].Duration, 3s);

  // Starting a finished step again keeps its duration.
  reporter.StartStep(1);
  EXPECT_EQ(reporter.steps()[1].Status, "running");
  EXPECT_EQ(reporter.steps()[1].Duration, 1s);
  Take();

  // Step 1 is running again, so no step counts as completed. Its line still shows 1s, because the
  // brackets depend on a nonzero duration and not on the status.
  reporter.PrintSummary();
  EXPECT_EQ(Take(), "\n📊 Build Summary:\n"
                    "   Total time: 3s\n"
                    "   Steps completed: 0/4\n"
                    "\n📋 Step Details:\n"
                    "   1. ❌ validation (3s)\n"
                    "   2. 🔄 config (1s)\n"
                    "   3. ⏳ manifest\n"
                    "   4. ⏳ output\n");
}

TEST_F(ProgressReporterTest, SummaryOfAnEmptyPlan) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "compact");
    ProgressReporter reporter = NewProgressReporter(out_, verbose, clock_.Clock());
    reporter.PrintSummary();
    // The details heading depends on the mode alone and is printed even when no step follows it.
    EXPECT_EQ(Take(), std::string("\n📊 Build Summary:\n"
                                  "   Total time: 0s\n"
                                  "   Steps completed: 0/0\n") +
                          (verbose ? "\n📋 Step Details:\n" : ""));
  }
}

// A zero duration counts as none in the step details, so the brackets are dropped there, while the
// completion line still prints it as 0s.
TEST_F(ProgressReporterTest, AStepDoneAtTheStartShowsNoDuration) {
  ProgressReporter reporter = Make(true);
  reporter.CompleteStep(0);
  EXPECT_EQ(Take(), "✅ Completed: Input validation (took 0s)\n");
  reporter.PrintSummary();
  EXPECT_EQ(Take(), "\n📊 Build Summary:\n"
                    "   Total time: 0s\n"
                    "   Steps completed: 1/4\n"
                    "\n📋 Step Details:\n"
                    "   1. ✅ validation\n"
                    "   2. ⏳ config\n"
                    "   3. ⏳ manifest\n"
                    "   4. ⏳ output\n");
}

TEST(ProgressReporterStatusTest, StatusEmoji) {
  struct Row {
    const char* status;
    const char* want;
  };
  const Row rows[] = {
      {"completed", "\u2705"},
      {"failed", "\u274c"},
      {"running", "\U0001f504"},
      {"pending", "\u23f3"},
      {"skipped", "\u23ed\ufe0f"},
      // Statuses are compared exactly.
      {"Completed", "\u2753"},
      {"", "\u2753"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(ProgressReporter::getStatusEmoji(row.status), row.want);
  }
}

// A stream buffer that accepts nothing.
class FailingBuffer : public std::streambuf {
protected:
  // Both ways into the buffer report failure, overflow for single characters and xsputn for runs
  // of them, so no text can get through.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ProgressReporterStreamTest, WritingErrorsAreIgnored) {
  FailingBuffer buffer;
  std::ostream failing(&buffer);
  // With this mask a failed write throws std::ios_base::failure. By default a stream only sets its
  // state bits, and EXPECT_NO_THROW would then prove nothing.
  failing.exceptions(std::ios::badbit | std::ios::failbit);
  ProgressReporter reporter = NewProgressReporter(failing, true);
  reporter.AddStep("validation", "Input validation");
  EXPECT_NO_THROW({
    reporter.StartStep(0);
    reporter.CompleteStep(0);
    reporter.FailStep(0, NewError("boom"));
    reporter.PrintSummary();
  });
  EXPECT_EQ(reporter.steps()[0].Status, "failed");
}

TEST(ProgressReporterClockTest, DefaultsToTheSteadyClock) {
  std::ostringstream out;
  // Creation and completion both lie between this reading and the one taken after the last call,
  // so the recorded duration cannot exceed their difference.
  const auto before = std::chrono::steady_clock::now();
  ProgressReporter reporter = NewProgressReporter(out, false);
  reporter.AddStep("validation", "Input validation");
  reporter.CompleteStep(0);
  const auto after = std::chrono::steady_clock::now();
  // Measured from the reporter's creation, which lies within the span.
  EXPECT_GE(reporter.steps()[0].Duration, 0ns);
  EXPECT_LE(reporter.steps()[0].Duration, after - before);
  // Completing without a start writes just the end of the compact line.
  EXPECT_EQ(out.str(), "✅\n");
}

} // namespace
} // namespace tessellon::ux
