#include "base/process.h"

#include "base/fs.h"
#include "base/text.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace tessellon {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string SignalName(int signal) {
  const char* name = ::strsignal(signal); // NOLINT(concurrency-mt-unsafe): single-threaded
  return ToLowerAscii(name != nullptr ? name : "signal " + std::to_string(signal));
}

// RAII owner of posix_spawn's file actions.
class FileActions {
public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  [[nodiscard]] bool Ok() const { return ok_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

Error MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return NewPathError("pipe", "", errno);
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return {};
}

// Reads both pipes until both are closed, so neither child stream can fill
// up and block the child. Returns the errno of a failed poll, else 0; the
// pipes are then closed, so a child still writing ends instead of waiting
// for a reader forever.
int DrainPipes(Fd& out, std::string& out_text, Fd& err, std::string& err_text) {
  char buffer[65536];
  while (out.Valid() || err.Valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out.Valid()) fds[count++] = {out.Get(), POLLIN, 0};
    if (err.Valid()) fds[count++] = {err.Get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      out.Close();
      err.Close();
      return error;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = fds[i].fd == out.Get() ? out : err;
      std::string& text = fds[i].fd == out.Get() ? out_text : err_text;
      const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.Close();
      }
    }
  }
  return 0;
}

} // namespace

std::string ExitError::Text() const {
  if (signal_ != 0) return "signal: " + SignalName(signal_);
  return "exit status " + std::to_string(status_);
}

Result<std::string> LookPath(std::string_view name, std::string_view path_list) {
  const std::string not_found =
      "exec: " + std::string(1, '"') + std::string(name) + "\": executable file not found in $PATH";
  if (name.find('/') != std::string_view::npos) {
    if (IsExecutableFile(std::string(name))) return std::string(name);
    return NewError("exec: \"" + std::string(name) + "\": not an executable file");
  }
  if (name.empty()) return NewError(not_found);
  std::size_t pos = 0;
  while (pos <= path_list.size()) {
    std::size_t end = path_list.find(':', pos);
    if (end == std::string_view::npos) end = path_list.size();
    std::string dir(path_list.substr(pos, end - pos));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    pos = end + 1;
  }
  return NewError(not_found);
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
                               const std::vector<std::string>& env, ChildOutput standard_output,
                               ChildOutput standard_error) {
  Result<std::string> path = LookPath(program);
  if (!path) return path.error();

  Fd out_read, out_write, err_read, err_write;
  if (standard_output == ChildOutput::kCapture) {
    if (Error err = MakePipe(out_read, out_write)) return err;
  }
  if (standard_error == ChildOutput::kCapture) {
    if (Error err = MakePipe(err_read, err_write)) return err;
  }

  // Each stream of the child is a pipe of ours or the null device.
  FileActions actions;
  if (!actions.Ok()) return NewPathError("exec", *path, ENOMEM);
  const auto redirect = [&actions](int stream, const Fd& pipe, int mode) {
    if (pipe.Valid()) return ::posix_spawn_file_actions_adddup2(actions.Get(), pipe.Get(), stream);
    return ::posix_spawn_file_actions_addopen(actions.Get(), stream, "/dev/null", mode, 0);
  };
  int added = redirect(STDIN_FILENO, Fd(), O_RDONLY);
  if (added == 0) added = redirect(STDOUT_FILENO, out_write, O_WRONLY);
  if (added == 0) added = redirect(STDERR_FILENO, err_write, O_WRONLY);
  if (added != 0) return NewPathError("exec", *path, added);

  std::vector<char*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const std::string& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
  c_argv.push_back(nullptr);
  std::vector<char*> c_env;
  c_env.reserve(env.size() + 1);
  for (const std::string& entry : env) c_env.push_back(const_cast<char*>(entry.c_str()));
  c_env.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = ::posix_spawn(&pid, path->c_str(), actions.Get(), nullptr, c_argv.data(), c_env.data());
  out_write.Close();
  err_write.Close();
  if (spawn_error != 0) return NewPathError("exec", *path, spawn_error);

  ChildResult result;
  std::string error_text;
  const int drain_error = DrainPipes(out_read, result.standard_output, err_read, error_text);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return NewPathError("wait", *path, errno);
  }
  // The output is incomplete, however the child ended.
  if (drain_error != 0) return NewPathError("poll", *path, drain_error);
  if (WIFSIGNALED(status)) {
    return Error(std::make_shared<ExitError>(-1, WTERMSIG(status), std::move(error_text)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Error(std::make_shared<ExitError>(WEXITSTATUS(status), 0, std::move(error_text)));
  }
  return result;
}

} // namespace tessellon
