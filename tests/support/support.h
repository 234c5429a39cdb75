#pragma once

// The suites' shared helpers: temporary directories, files and scripts, the
// fake tools, the one child runner, environment and identity guards.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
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

  [[nodiscard]] const std::string& Path() const { return path_; }
  // `relative` inside the directory.
  [[nodiscard]] std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

private:
  std::string path_;
};

// Writes a file whole, creating its parent directories.
void WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// Writes an executable script (mode 0755).
void WriteScript(const std::string& path, std::string_view content);
// Copies the tests' fake apt-cache (tests/support/fake-apt-cache, whose
// header documents what it answers) to `dir`/apt-cache; the files that steer
// and record it lie in `dir`.
void InstallFakeAptCache(const std::string& dir);
// The content of a file; fails the test when it cannot be read.
[[nodiscard]] std::string ReadFile(const std::string& path);
[[nodiscard]] bool Exists(const std::string& path);
// Removes a directory tree, first making its directories writable again.
void RemoveTree(const std::string& path);

// An image reference of the running test's own: "example/", the suite and
// test name, the process id and the tag ":1.0", so that neither other tests
// nor the same test run from another build tree share its container root.
// That root, /tmp/container-root/<element>, is removed with all below it when
// the guard goes (and a leftover of an earlier run of the name when it
// comes); /tmp/container-root itself and its other entries are left alone.
class UniqueImage {
public:
  UniqueImage();
  ~UniqueImage();
  UniqueImage(const UniqueImage&) = delete;
  UniqueImage& operator=(const UniqueImage&) = delete;

  // The image reference to build.
  [[nodiscard]] const std::string& Ref() const { return ref_; }
  // Its last element, which names the container root.
  [[nodiscard]] const std::string& Element() const { return element_; }
  // The container root of the reference.
  [[nodiscard]] const std::string& root() const { return root_; }

private:
  std::string element_;
  std::string ref_;
  std::string root_;
};

// Why this user cannot have a container root below /tmp/container-root (it is
// a link or a file, a directory of another user than root and this one that
// is not shared by all with mode 1777, or one this user may not write in), or
// empty when it can.
[[nodiscard]] std::string ContainerRootUnusable();

// Skips the running test when a build could not make its container root.
#define TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT()                                                                        \
  if (const std::string tessellonUnusable = ::tessellon::testing::ContainerRootUnusable(); !tessellonUnusable.empty()) \
  GTEST_SKIP() << tessellonUnusable

// Whether the machine's APT has package lists to resolve against (a clean
// build chroot has none). Tests that drive the real apt-cache skip without them.
[[nodiscard]] bool AptPackageListsPresent();

// Why the machine's own apt-cache cannot resolve under the APT configuration
// that the program generates, or empty when it can: there is no
// /usr/bin/apt-cache, no package lists, or no source in
// /etc/apt/sources.list.d/ (that configuration names a source list of its
// own in place of /etc/apt/sources.list, so sources that stand only there,
// as on many installed machines, are not read).
[[nodiscard]] std::string RealAptCacheUnusable();

// Skips the running test when the real apt-cache cannot resolve.
#define TESSELLON_SKIP_WITHOUT_REAL_APT_CACHE()                                                                        \
  if (const std::string tessellonUnusable = ::tessellon::testing::RealAptCacheUnusable(); !tessellonUnusable.empty())  \
  GTEST_SKIP() << tessellonUnusable

// Takes the effective user and group `id` (root only), without root's
// supplementary groups, until it goes; root takes its own back then. Lets a
// suite run as root see what another user may not do.
class EffectiveUser {
public:
  explicit EffectiveUser(unsigned id);
  ~EffectiveUser();
  EffectiveUser(const EffectiveUser&) = delete;
  EffectiveUser& operator=(const EffectiveUser&) = delete;
  // Whether the change took place.
  [[nodiscard]] bool Changed() const { return changed_; }

private:
  std::vector<gid_t> groups_;
  bool changed_;
};

// Makes a directory immutable (as chattr +i does) while it lives, so that
// nothing is made, renamed or removed in it and the kernel refuses that
// with EPERM; takes the flag back when it goes. Needs root and a file system
// with the flag; Why() says why it could not be made, empty when it was.
class ImmutableDirectory {
public:
  explicit ImmutableDirectory(std::string path);
  ~ImmutableDirectory();
  ImmutableDirectory(const ImmutableDirectory&) = delete;
  ImmutableDirectory& operator=(const ImmutableDirectory&) = delete;
  [[nodiscard]] const std::string& Why() const { return why_; }

private:
  std::string path_;
  std::string why_;
};

// Whether this is the sanitizer build (AddressSanitizer, always paired with
// UndefinedBehaviorSanitizer here). Their runtimes take memory and
// descriptors of their own, so limits on either are not tested there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Steers one environment variable of this process for a scope: the
// constructor remembers its value (or its absence) and, when given one, sets
// a new value; Set and Unset change it again; the destructor puts the
// remembered state back.
class ScopedEnv {
public:
  explicit ScopedEnv(std::string name);
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& value) const;
  void Unset() const;

private:
  std::string name_;
  std::optional<std::string> saved_;
};

// What a program printed and how it ended (128 + signal number for a signal).
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  std::string cwd;              // empty: the test's working directory
  std::vector<std::string> env; // the complete environment of the child
  std::string stdinText;        // fed to standard input
};

// Runs a program with an argument vector (argv[0] is `program`) to its end:
// a BackgroundProgram fed options.stdinText on standard input, with both its
// output streams captured, and waited for.
[[nodiscard]] RunResult Run(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options);

// A program running in the background, for tests that run several at once
// or act on one while it runs (stop it, signal it, watch its files). It
// starts with the default action for every signal the test runner may have
// changed (SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP) and none blocked, as
// from a shell. One still running when the object goes is killed and reaped.
class BackgroundProgram {
public:
  // Starts `program` (argv[0]) with `args` in options.cwd with options.env,
  // its standard output on the descriptor `out`, standard error on `err` and
  // standard input on `in` (/dev/null when negative); fails the test when it
  // cannot start. options.stdinText is not used.
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                    int out, int err, int in = -1);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Its process id while it runs, else -1.
  [[nodiscard]] int Pid() const { return pid_; }
  // Whether it is still running (a stopped program is running); reaps it
  // when it has ended.
  [[nodiscard]] bool Running();
  // Stops it with SIGSTOP and returns once it is stopped, so that nothing it
  // does moves on until Continue; false when it ended first.
  bool Stop();
  // Lets a stopped program go on (SIGCONT).
  void Continue() const;
  // Waits for its end: the exit status, or 128 + the number of the signal
  // that ended it; -1 when it never started.
  int Wait();
  // Once it has ended, its peak resident memory in KiB as wait4 reports it:
  // the largest of its own and that of the children it reaped; else 0.
  [[nodiscard]] long PeakResidentKiB() const { return peakResidentKib_; }

private:
  void finish(int status, const struct rusage& usage);

  int pid_ = -1;
  int status_ = -1;
  long peakResidentKib_ = 0;
};

// How a function run in a child process ended: the status it exited with
// (128 + the signal's number when a signal ended it) and the text it handed
// back.
struct ChildRun {
  int status = -1;
  std::string out;
};

// Runs `body` in a child forked from the test process, for steps that change
// what belongs to a whole process (its user, mounts, working directory,
// environment or a seccomp filter) and so must not run in the test runner:
// the child hands back the text `body` returns through a pipe, read to its
// end, and exits with the status `body` returns. Fails the test when no
// child can be made.
[[nodiscard]] ChildRun RunInChild(const std::function<ChildRun()>& body);

// Whether the process `pid` holds a file in `dir` open (not `dir` itself),
// as its /proc/PID/fd shows; catches a write under way, named or not.
[[nodiscard]] bool HoldsFileIn(int pid, const std::string& dir);

// The path of a built program of the tree, for example "tessellon" or
// "tessellon-minimal".
[[nodiscard]] std::string ProgramPath(std::string_view name);
// A path inside the source tree.
[[nodiscard]] std::string SourcePath(std::string_view relative);

// A small environment for black-box runs: PATH, HOME, LANG=C.UTF-8 and TZ=UTC.
[[nodiscard]] std::vector<std::string> BaseEnv(const std::string& path, const std::string& home);

} // namespace tessellon::testing
