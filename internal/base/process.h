#pragma once

#include "base/error.h"
#include "base/result.h"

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
  ExitError(int status, int signal, std::string standard_error)
      : status_(status), signal_(signal), standard_error_(std::move(standard_error)) {}
  [[nodiscard]] std::string Text() const override;
  [[nodiscard]] int Status() const { return status_; } // -1 when ended by a signal
  [[nodiscard]] int Signal() const { return signal_; } // 0 when it exited
  [[nodiscard]] const std::string& StandardError() const { return standard_error_; }

private:
  int status_;
  int signal_;
  std::string standard_error_;
};

// The path of an executable regular file called `name` in the directories of
// `path_list` (a PATH value; an empty element means the current directory).
// A name with a slash is checked as it stands. Fails with
// `exec: "NAME": executable file not found in $PATH`.
[[nodiscard]] Result<std::string> LookPath(std::string_view name, std::string_view path_list);

// LookPath on this process's PATH.
[[nodiscard]] Result<std::string> LookPath(std::string_view name);

// This process's environment, in its order.
[[nodiscard]] std::vector<std::string> Environment();

// The environment with KEY=value set: earlier entries for KEY are removed and
// the new entry is appended, so the child sees exactly one.
[[nodiscard]] std::vector<std::string> WithVariable(std::vector<std::string> env, std::string_view key,
                                                    std::string_view value);

// What a child wrote on its standard output.
struct ChildResult {
  std::string standard_output;
};

// Runs `program` (looked up on this process's PATH unless it holds a slash)
// with the argument vector `argv` (argv[0] included) and exactly the
// environment `env`, never through a shell. Standard input is the null
// device; standard output is captured or goes to the null device; standard
// error is collected for ExitError only, or goes to the null device. Waits
// for the child. Fails with the look-up error, "exec PATH: reason" when it
// cannot start, "poll PATH: reason" when its output could not be read to the
// end (the child is still waited for), or an ExitError.
[[nodiscard]] Result<ChildResult> RunProcess(const std::string& program, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             ChildOutput standard_output = ChildOutput::kCapture,
                                             ChildOutput standard_error = ChildOutput::kCapture);

} // namespace tessellon
