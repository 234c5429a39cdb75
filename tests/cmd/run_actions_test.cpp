// The run actions of both programs, run in this process through their
// command trees: what they print goes to the stream given to Execute, and
// nothing of it to the process's standard output.

#include "full.h"
#include "minimal.h"
#include "support.h"
#include "usage.h"
#include "ux/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessellon::app {
namespace {

using Words = std::vector<std::string>;

// What reaches the process's standard output while it lives.
class StdoutCapture {
public:
  StdoutCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(previous_); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  [[nodiscard]] std::string Str() const { return captured_.str(); }

private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// What one Execute of a tree printed and returned.
struct Outcome {
  std::string out;
  std::string err;
  Error error;
  std::string stdoutText; // what went to std::cout instead
};

Outcome execute(cli::Command& root, const Words& args) {
  std::ostringstream out;
  std::ostringstream err;
  const StdoutCapture captured;
  Error error = root.Execute(args, out, err);
  return Outcome{out.str(), err.str(), std::move(error), captured.Str()};
}

// The trees run in this process; a directory of the test's own for the
// paths they are given, and an image reference no other test uses, so
// that nothing is written outside them.
class RunActionsTest : public ::testing::Test {
protected:
  testing::TempDir dir_;
  testing::UniqueImage image_;
};

TEST_F(RunActionsTest, VersionWritesToTheCommandStream) {
  GlobalSettings settings;
  const std::optional<config::Config> noConfig;
  struct Row {
    const char* name;
    std::function<std::unique_ptr<cli::Command>()> tree;
    std::string out;
  };
  const Row rows[] = {
      {"full program", [&settings] { return NewFullCommandTree(settings); }, testing::FullVersionText()},
      {"minimal program", [&noConfig] { return NewMinimalCommandTree(noConfig); }, testing::MinimalVersionText()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<cli::Command> root = row.tree();
    const Outcome outcome = execute(*root, {"version", "extra", "words"});
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.stdoutText, "");
  }
}

TEST_F(RunActionsTest, FullBuildPrintsTheFailedCheckOnTheCommandStream) {
  GlobalSettings settings;
  const std::unique_ptr<cli::Command> root = NewFullCommandTree(settings);
  // The image reference is the first check, so nothing is created on disk;
  // were it let through, the cache directory is the test's own and the
  // missing configuration file stops the build.
  const Outcome outcome =
      execute(*root, {"build", "nosuchformat", "--aptcache", dir_ / "cache", "--config", dir_ / "missing.yaml"});
  EXPECT_EQ(outcome.out, "❌ Invalid image reference format\n"
                         "💡 Suggestions:\n"
                         "   • Image reference should contain registry, namespace, and tag\n"
                         "   • Example: registry.tessellon.dev/namespace/image:tag\n"
                         "   • Example: image:tag\n");
  EXPECT_EQ(outcome.err, "Error: Invalid image reference format\n" + testing::FullBuildUsage() + "\n");
  EXPECT_EQ(ux::FormatError(outcome.error),
            "❌ Validation Error: Invalid image reference format\n"
            "   Context: Input validation failed\n"
            "   💡 Suggestion: Check your command line arguments and configuration values\n"
            "   📖 Help: https://docs.tessellon.dev/tessellon/docs/validation\n");
  EXPECT_EQ(outcome.stdoutText, "");
}

TEST_F(RunActionsTest, MinimalBuildAnnouncesOnTheCommandStream) {
  config::Config startup;
  startup.ActiveRegistry = "team";
  startup.Registries["team"].BaseURL = "registry.example";
  startup.Registries["team"].Namespace = "images";
  const std::optional<config::Config> cfg = startup;
  const std::unique_ptr<cli::Command> root = NewMinimalCommandTree(cfg);

  // The configuration the assembly loads is missing, so it stops before
  // making anything on disk, the container root included.
  const std::string missing = dir_ / "missing.yaml";
  const Outcome outcome = execute(*root, {"build", "--aptcache", dir_ / "cache", "--config", missing, image_.Ref()});
  EXPECT_FALSE(testing::Exists(image_.root()));
  EXPECT_EQ(outcome.out, "Building image from: " + image_.Ref() +
                             "\n"
                             "Using configuration from: team\n"
                             "Registry: registry.example/images\n");
  const std::string message = "cannot generate manifest: cannot load configuration: failed to read config file " +
                              missing + ": open " + missing + ": no such file or directory";
  EXPECT_EQ(outcome.error.Message(), message);
  EXPECT_EQ(outcome.err, "Error: " + message + "\n" + testing::BuildUsage() + "\n");
  EXPECT_EQ(outcome.stdoutText, "");
}

} // namespace
} // namespace tessellon::app
