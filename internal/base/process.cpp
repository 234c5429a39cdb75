// The process runner: PATH look-up, the child's start (fork and exec, the
// child tied to this process's life), bounded capture of its output streams,
// and how it ended.

#include "base/process.h"

#include "base/paths.h"
#include "base/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace tessellon {

namespace {

// A regular file this user may execute. access() rather than the mode bits,
// so that a file whose x bits are all for others is passed over.
bool isRunnableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string signalName(int signal) {
  const char* name = ::strsignal(signal); // NOLINT(concurrency-mt-unsafe): single-threaded
  return ToLowerAscii(name != nullptr ? name : "signal " + std::to_string(signal));
}

// Moves a new descriptor above the standard streams: with one of those
// closed in this process, a pipe or the null device could take its number
// and be lost when the child puts its own streams in place.
Error aboveStandardStreams(Fd& fd, const char* op) {
  if (fd.Get() > STDERR_FILENO) return {};
  Fd moved(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.Valid()) return NewPathError(op, "", errno);
  fd = std::move(moved);
  return {};
}

Error makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return NewPathError("pipe", "", errno);
  // With the default 64 KiB a large output costs a switch between the two
  // processes per 64 KiB; a larger pipe only saves time, so the system may
  // refuse it.
  (void)::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  if (Error err = aboveStandardStreams(readEnd, "pipe")) return err;
  return aboveStandardStreams(writeEnd, "pipe");
}

// What the child does between fork and exec, prepared beforehand: there it
// may only make calls that are safe in a signal handler.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int nullDevice;
  int out;    // the pipe for standard output, or -1 for the null device
  int err;    // the same for standard error
  int status; // where an errno that stops the exec is written
  pid_t parent;
};

// Reports `error` to the parent through the status pipe and ends the child.
[[noreturn]] void failChild(const ChildPlan& plan, int error) {
  (void)!::write(plan.status, &error, sizeof error);
  ::_exit(127);
}

// The child's side: it dies with this process, whatever ends that (SIGKILL
// included), so that no apt-cache outlives a build nobody waits for any
// more; it starts as from a shell, with an empty signal mask and the
// default actions for SIGPIPE and SIGXFSZ, which this program ignores so
// that a closed console or a file size limit reach it as write errors.
// Every handler of this process goes back to its default before anything is
// unblocked, so a signal that arrives before the exec cannot run this
// process's handlers (the writer's removes its new file) in the child.
[[noreturn]] void runChild(const ChildPlan& plan) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (signal == SIGKILL || signal == SIGSTOP || ::sigaction(signal, nullptr, &current) != 0) continue;
    const bool handled = (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_IGN;
    if (handled || signal == SIGPIPE || signal == SIGXFSZ) (void)::sigaction(signal, &fallback, nullptr);
  }
  // PR_SET_PDEATHSIG follows the thread that forked; this program has one.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(plan, errno);
  // This process may have ended before that took hold.
  if (::getppid() != plan.parent) ::_exit(127);
  if (::dup2(plan.nullDevice, STDIN_FILENO) < 0 ||
      ::dup2(plan.out >= 0 ? plan.out : plan.nullDevice, STDOUT_FILENO) < 0 ||
      ::dup2(plan.err >= 0 ? plan.err : plan.nullDevice, STDERR_FILENO) < 0) {
    failChild(plan, errno);
  }
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failChild(plan, errno);
  ::execve(plan.path, plan.argv, plan.envp);
  failChild(plan, errno);
}

// Starts the child of `plan` (whose status member this fills in) and waits
// until it runs the program: its pid, or the errno that stopped it, in
// which case it has been reaped.
Result<pid_t> startChild(ChildPlan plan, const std::string& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return NewPathError("pipe", "", errno);
  Fd statusRead(fds[0]);
  Fd statusWrite(fds[1]);
  if (Error err = aboveStandardStreams(statusWrite, "pipe")) return err;
  plan.status = statusWrite.Get();
  plan.parent = ::getpid();

  // No handler of this process may run in the child before it has put the
  // defaults back.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  if (::sigprocmask(SIG_SETMASK, &all, &saved) != 0) return NewPathError("exec", path, errno);
  const pid_t pid = ::fork();
  if (pid == 0) runChild(plan);
  const int forkError = errno;
  (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return NewPathError("exec", path, forkError);
  statusWrite.Close();

  // The pipe closes without a word when the exec succeeds.
  int childError = 0;
  ssize_t n = 0;
  do {
    n = ::read(statusRead.Get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return NewPathError("exec", path, n == sizeof childError ? childError : EIO);
}

// Appends to a child's standard output unless that would pass
// kMaxChildOutput. The capacity grows in powers of two from 64 KiB, so that
// it ends at the bound itself: the library's own growth could double a
// capacity just below it to almost twice as much.
bool appendOutput(std::string& text, const char* data, std::size_t size) {
  if (size > kMaxChildOutput - text.size()) return false;
  const std::size_t needed = text.size() + size;
  if (needed > text.capacity()) text.reserve(std::max(std::bit_ceil(needed), std::size_t{65536}));
  text.append(data, size);
  return true;
}

// Appends to a child's standard error, keeping no more than twice
// kKeptChildError; the caller cuts the text to its tail at the end.
void appendErrorTail(std::string& text, const char* data, std::size_t size) {
  if (size >= kKeptChildError) {
    text.assign(data + size - kKeptChildError, kKeptChildError);
    return;
  }
  if (text.size() + size > 2 * kKeptChildError) text.erase(0, text.size() + size - kKeptChildError);
  text.append(data, size);
}

// How reading a child's streams ended.
struct Drained {
  int pollError = 0;     // errno of a failed poll, else 0
  bool tooLarge = false; // standard output passed kMaxChildOutput
};

// Reads both pipes until both are closed, so neither child stream can fill
// up and block the child. After a failed poll or too much output the pipes
// are closed, so a child still writing ends instead of waiting for a reader
// forever.
Drained drainPipes(Fd& out, std::string& outText, Fd& err, std::string& errText) {
  // One read may empty a whole enlarged pipe (see makePipe).
  constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  Drained drained;
  while (out.Valid() || err.Valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out.Valid()) fds[count++] = {out.Get(), POLLIN, 0};
    if (err.Valid()) fds[count++] = {err.Get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      drained.pollError = errno;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const bool isOut = fds[i].fd == out.Get();
      Fd& fd = isOut ? out : err;
      const ssize_t n = ::read(fd.Get(), buffer.get(), kBufferSize);
      if (n > 0) {
        const auto size = static_cast<std::size_t>(n);
        if (!isOut) {
          appendErrorTail(errText, buffer.get(), size);
        } else if (!appendOutput(outText, buffer.get(), size)) {
          drained.tooLarge = true;
          break;
        }
      } else if (n == 0 || errno != EINTR) {
        fd.Close();
      }
    }
    if (drained.tooLarge) break;
  }
  out.Close();
  err.Close();
  if (errText.size() > kKeptChildError) errText.erase(0, errText.size() - kKeptChildError);
  return drained;
}

} // namespace

std::string ExitError::Text() const {
  if (signal_ != 0) return "signal: " + signalName(signal_);
  return "exit status " + std::to_string(status_);
}

Result<std::string> LookPath(std::string_view name, std::string_view pathList) {
  const std::string notFound =
      "exec: " + std::string(1, '"') + std::string(name) + "\": executable file not found in $PATH";
  if (name.find('/') != std::string_view::npos) {
    if (isRunnableFile(std::string(name))) return std::string(name);
    return NewError("exec: \"" + std::string(name) + "\": not an executable file");
  }
  if (name.empty()) return NewError(notFound);
  std::size_t pos = 0;
  while (pos <= pathList.size()) {
    std::size_t end = pathList.find(':', pos);
    if (end == std::string_view::npos) end = pathList.size();
    const std::string_view dir = pathList.substr(pos, end - pos);
    pos = end + 1;
    if (!dir.starts_with('/')) continue;
    const std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isRunnableFile(candidate)) return candidate;
  }
  return NewError(notFound);
}

Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): single-threaded
  return LookPath(name, path != nullptr ? path : "");
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

std::vector<std::string> WithVariable(std::vector<std::string> env, std::string_view key, std::string_view value) {
  const std::string prefix = std::string(key) + "=";
  std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
  env.push_back(prefix + std::string(value));
  return env;
}

Result<ChildResult> RunProcess(const std::string& program, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, ChildOutput standardOutput,
                               ChildOutput standardError) {
  Result<std::string> path = LookPath(program);
  if (!path) return path.error();

  Fd outRead, outWrite, errRead, errWrite;
  if (standardOutput == ChildOutput::kCapture) {
    if (Error err = makePipe(outRead, outWrite)) return err;
  }
  if (standardError == ChildOutput::kCapture) {
    if (Error err = makePipe(errRead, errWrite)) return err;
  }

  // Each stream of the child is a pipe of ours or the null device.
  Fd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!nullDevice.Valid()) return NewPathError("exec", *path, errno);
  if (Error err = aboveStandardStreams(nullDevice, "exec")) return err;

  std::vector<char*> cArgv;
  cArgv.reserve(argv.size() + 1);
  for (const std::string& arg : argv) cArgv.push_back(const_cast<char*>(arg.c_str()));
  cArgv.push_back(nullptr);
  std::vector<char*> cEnv;
  cEnv.reserve(env.size() + 1);
  for (const std::string& entry : env) cEnv.push_back(const_cast<char*>(entry.c_str()));
  cEnv.push_back(nullptr);

  const ChildPlan plan{path->c_str(),  cArgv.data(),   cEnv.data(), nullDevice.Get(),
                       outWrite.Get(), errWrite.Get(), -1,          0};
  const Result<pid_t> started = startChild(plan, *path);
  nullDevice.Close();
  outWrite.Close();
  errWrite.Close();
  if (!started) return started.error();
  const pid_t pid = *started;

  ChildResult result;
  std::string errorText;
  const Drained drained = drainPipes(outRead, result.standardOutput, errRead, errorText);
  // The child may be blocked on a pipe or ignore its closing: end it.
  if (drained.tooLarge) ::kill(pid, SIGKILL);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return NewPathError("wait", *path, errno);
  }
  // The output is incomplete, however the child ended.
  if (drained.pollError != 0) return NewPathError("poll", *path, drained.pollError);
  if (drained.tooLarge) return NewError("output larger than 256 MiB");
  if (WIFSIGNALED(status)) {
    return Error(std::make_shared<ExitError>(-1, WTERMSIG(status), std::move(errorText)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Error(std::make_shared<ExitError>(WEXITSTATUS(status), 0, std::move(errorText)));
  }
  return result;
}

} // namespace tessellon
