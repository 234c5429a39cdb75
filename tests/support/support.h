#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessellon::testing {

// A fresh directory under TMPDIR (or /tmp), removed when the test passes and
// kept, with its path printed, when it fails.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // `relative` inside the directory.
  [[nodiscard]] std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

private:
  std::string path_;
};

// Writes a file whole, creating its parent directories.
void WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// Writes an executable script (mode 0755).
void WriteScript(const std::string& path, std::string_view content);
// The content of a file; fails the test when it cannot be read.
[[nodiscard]] std::string ReadFile(const std::string& path);
[[nodiscard]] bool Exists(const std::string& path);

// Whether the machine's APT has package lists to resolve against (a clean
// build chroot has none). Tests that drive the real apt-cache skip without them.
[[nodiscard]] bool AptPackageListsPresent();

// What a program printed and how it ended (128 + signal number for a signal).
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  std::string cwd;                    // empty: the test's working directory
  std::vector<std::string> env;       // the complete environment of the child
  std::string stdin_text;             // fed to standard input
};

// Runs a program with an argument vector (argv[0] is `program`).
[[nodiscard]] RunResult Run(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options);

// The path of a built program of the tree, for example "tessellon" or
// "tessellon-minimal".
[[nodiscard]] std::string ProgramPath(std::string_view name);
// A path inside the source tree.
[[nodiscard]] std::string SourcePath(std::string_view relative);

// A small environment for black-box runs: PATH, HOME, LANG=C.UTF-8 and TZ=UTC.
[[nodiscard]] std::vector<std::string> BaseEnv(const std::string& path, const std::string& home);

} // namespace tessellon::testing
