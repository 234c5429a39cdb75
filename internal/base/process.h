#pragma once

// The process runner: finds a program on PATH and runs it as a child with an
// argument vector and an explicit environment, never through a shell.

#include "base/error.h"
#include "base/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon {

// Where a child's output stream goes.
enum class ChildOutput { kCapture, kDiscard };

// A child that ran but did not succeed: a non-zero exit status or a signal.
// Its message is "exit status N" or "signal: NAME"; the standard error it
// wrote is kept for the failure record only.
class ExitError final : public ErrorBase {
public:
  ExitError(int status, int signal, std::string standardError)
      : status_(status), signal_(signal), standardError_(std::move(standardError)) {}
  [[nodiscard]] std::string Text() const override;
  [[nodiscard]] const std::string& StandardError() const { return standardError_; }

private:
  int status_; // -1 when ended by a signal
  int signal_; // 0 when it exited
  std::string standardError_;
};

// The path of a regular file called `name` that this user may execute, in the
// first of the directories of `pathList` (a PATH value) that holds one.
// Only absolute directories are searched: an empty or relative element would
// run whatever lies in the working directory, so it is skipped. A name with a
// slash is checked as it stands. Fails with
// `exec: "NAME": executable file not found in $PATH`.
[[nodiscard]] Result<std::string> LookPath(std::string_view name, std::string_view pathList);

// LookPath on this process's PATH; an unset PATH searches nothing.
[[nodiscard]] Result<std::string> LookPath(std::string_view name);

// This process's environment, in its order.
[[nodiscard]] std::vector<std::string> Environment();

// The environment with KEY=value set: earlier entries for KEY are removed and
// the new entry is appended, so the child sees exactly one.
[[nodiscard]] std::vector<std::string> WithVariable(std::vector<std::string> env, std::string_view key,
                                                    std::string_view value);

// The most standard output a child may write; more ends the run as a failure
// "output larger than 256 MiB". A listing of a whole archive is about 35 MB.
inline constexpr std::size_t kMaxChildOutput = std::size_t{256} << 20;
// How much of a child's standard error is kept: its last 64 KiB.
inline constexpr std::size_t kKeptChildError = std::size_t{64} << 10;

// What a child wrote on its standard output.
struct ChildResult {
  std::string standardOutput;
};

// Runs `program` (looked up on this process's PATH unless it holds a slash)
// with the argument vector `argv` (argv[0] included) and exactly the
// environment `env`, never through a shell. The child starts with an empty
// signal mask and the default actions for SIGPIPE and SIGXFSZ, whatever this
// process ignores, and is killed (SIGKILL) when this process ends first,
// however it ends; a set-user-ID program loses that at its exec. Standard input is the null device; standard output is
// captured or goes to the null device; standard error goes to the null
// device or its last kKeptChildError bytes are kept for ExitError only.
// Waits for the child. Fails with the look-up error, "exec PATH: reason"
// when it cannot start, "poll PATH: reason" when its output could not be
// read to the end (the child is still waited for), "output larger than
// 256 MiB" when it writes more than kMaxChildOutput (the child is then
// killed and reaped), or an ExitError.
[[nodiscard]] Result<ChildResult> RunProcess(const std::string& program, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             ChildOutput standardOutput = ChildOutput::kCapture,
                                             ChildOutput standardError = ChildOutput::kCapture);

} // namespace tessellon
