#pragma once

// The shared ground of the black-box suites, which run the built programs as
// a user would: one fixture, the normalizers of their output and the texts
// that many of their runs print.

#include "support.h"
#include "usage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::testing {

// How a program run in the background ended, what it wrote and its peak
// resident memory.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
  long peakResidentKiB = 0;
};

// A run's world in a temporary directory: work/ (the working directory, with
// no configuration in reach), home/ (an empty HOME), bin/ (the whole PATH:
// the tests' fake apt-cache, whose listing names bash and libc6, and fake
// ping, podman, qemu-img and file that succeed) and a valid registry.yaml
// beside them; and an image whose container root is the test's own.
class BlackBoxTest : public ::testing::Test {
protected:
  void SetUp() override;

  // Options of a run in work/ with home/ as HOME and `path` as the whole
  // PATH (bin/ when empty).
  [[nodiscard]] RunOptions Options(const std::string& path = "") const;
  // Runs the built program `name` ("tessellon" or "tessellon-minimal").
  [[nodiscard]] RunResult RunProgram(std::string_view name, const std::vector<std::string>& args,
                                     const std::string& path = "") const;
  // "build IMAGE --aptcache DIR/cache --config DIR/registry.yaml", then `extra`.
  [[nodiscard]] std::vector<std::string> BuildArgs(const std::vector<std::string>& extra = {}) const;
  // The arguments of /bin/sh that start the built program `name` with
  // `args` through `wrapper`: shell lines that run "$@" (the program and its
  // arguments), for example to redirect its streams or set a limit first.
  // A wrapper that ends in `exec "$@"` leaves the program the shell's
  // process id, for a BackgroundProgram to stop or signal.
  [[nodiscard]] static std::vector<std::string> WrapperArgs(const std::string& wrapper, std::string_view name,
                                                            const std::vector<std::string>& args);
  // Starts the built program `name` with `args` and `options` in the
  // background, its output in the files RUN.stdout and RUN.stderr of the
  // test directory.
  [[nodiscard]] std::unique_ptr<BackgroundProgram> StartInBackground(std::string_view name,
                                                                     const std::vector<std::string>& args,
                                                                     const RunOptions& options,
                                                                     const std::string& run) const;
  // Waits for the program started as RUN.
  [[nodiscard]] Finished Finish(BackgroundProgram& program, const std::string& run) const;
  // The built program `name` with `args`, started through `wrapper` in work/.
  [[nodiscard]] RunResult Wrapped(const std::string& wrapper, std::string_view name,
                                  const std::vector<std::string>& args) const;
  // The same inside a private mount namespace of the test's own, so that
  // the wrapper may mount over the folders; nullopt when this machine cannot
  // make one (the wrapper exits 99 on a failed setup too).
  [[nodiscard]] std::optional<RunResult> InNamespace(const std::string& wrapper, std::string_view name,
                                                     const std::vector<std::string>& args) const;
  // Shell lines for an InNamespace wrapper that give the run a /tmp of its
  // own: an empty file system that holds only the test directory, which
  // they leave as the working directory; each exits 99 when it fails.
  [[nodiscard]] std::string PrivateTmpLines() const;
  // The built program `name` with `args` as InNamespace runs it, with a /tmp
  // of its own: an empty file system that holds only the test directory, so
  // that a build that strays from its own paths there writes nothing on the
  // machine. `setup` (shell lines) runs first, in work/; a line that fails
  // should exit 99. Afterwards TmpLeftovers tells what the run left in /tmp.
  [[nodiscard]] std::optional<RunResult> InPrivateTmp(std::string_view name, const std::vector<std::string>& args,
                                                      const std::string& setup = "") const;
  // The names that the last InPrivateTmp run left in its /tmp, the test
  // directory aside, one a line.
  [[nodiscard]] std::string TmpLeftovers() const;

  // Standard error of a command the parser let fail: "Error: MESSAGE", then
  // the command's usage block.
  [[nodiscard]] static std::string Echo(const std::string& message, std::string_view usage);
  // Standard error of a failed `tessellon build`.
  [[nodiscard]] static std::string FullBuildFailure(const std::string& message);
  // Standard error of a failed `tessellon-minimal build`: the echo, then the
  // standard logger's line as Normalize writes it.
  [[nodiscard]] static std::string MinimalBuildFailure(const std::string& message);

  TempDir dir_;
  UniqueImage image_;
};

// A fake host tool in `dir` that prints nothing and exits with `status`.
void WriteFakeTool(const std::string& dir, const std::string& name, int status);

// The text with `edit` applied to each line (its line feed included).
template <class Edit> std::string EditLines(const std::string& text, Edit edit);

// Replaces the parts of standard error that change from run to run: the
// standard logger's date and time become "LOG" and the levelled logger's
// time value becomes "T". (Plain code: std::regex trips g++ 12's warnings
// under the sanitizers.)
[[nodiscard]] std::string Normalize(const std::string& text);
// Replaces durations in progress lines ("(took 1.2ms)", "Total time: 3ms",
// step details " (1.5ms)") with "D".
[[nodiscard]] std::string NormalizeDurations(const std::string& text);
// Replaces the host-dependent sizes of the diagnostics report ("79.1 GB")
// with "N.N GB".
[[nodiscard]] std::string NormalizeSizes(const std::string& text);

// What the minimal program logs at start-up without a configuration, and the
// warning of a build without package definitions, as Normalize writes them.
inline const char* kStartupWarnings = "LOG Warning: Could not load configuration: no configuration file found\n"
                                      "LOG Using default settings...\n";
inline const char* kDefaultsWarning =
    "time=T level=warning msg=\"Could not load package definitions for qcow2, using defaults\"\n";

// A valid configuration naming the registry "example".
inline const char* kValidConfig = "registries:\n"
                                  "  example:\n"
                                  "    base_url: registry.tessellon.dev\n"
                                  "    namespace: tessellon\n"
                                  "active_registry: example\n"
                                  "containers:\n"
                                  "  bootc_base: registry.tessellon.dev/tessellon/debian-bootc:latest\n"
                                  "  bootc_builder: registry.tessellon.dev/tessellon/debian-bootc-builder:latest\n"
                                  "versions:\n"
                                  "  debian:\n"
                                  "    stable: trixie\n"
                                  "build:\n"
                                  "  container_size_multiplier: 2\n";

// The usage block of `diagnose` as the parser echoes it after an error.
inline const std::string kDiagnoseUsage = DiagnoseUsage();

template <class Edit> std::string EditLines(const std::string& text, Edit edit) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    edit(line);
    out += line;
    pos = end;
  }
  return out;
}

} // namespace tessellon::testing
