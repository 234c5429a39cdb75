// The suites' shared helpers.

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace tessellon::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset; taken as it stands, it would put the directory
  // straight below "/".
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessellon-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // This sees failures recorded up to now, non-fatal EXPECT ones included; a skipped test has
  // none, so its directory goes.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept temporary directory %s\n", path_.c_str());
    return;
  }
  RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // A link is removed itself; nothing it points at is touched.
  if (fs::symlink_status(path, ec).type() != fs::file_type::directory) {
    fs::remove(path, ec);
    return;
  }
  // Directories made read-only by a test must become writable to be removed.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, and so does fs::permissions: without the second check, a link to
    // a directory would have the mode of its target outside the tree changed. An entry is visited
    // before the iterator descends into it, so the added bits are there in time: 0555 becomes
    // 0755, and its children can be listed and unlinked.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The iterator yields what is below `path` but not `path` itself, so the top directory needs its
  // own step.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

namespace {

constexpr const char* kContainerRootTop = "/tmp/container-root";

// `text` with every character an image reference may not hold, or that
// would make a path element of its own, replaced by '-'.
std::string referenceSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // A '/' is replaced too: the name "Suite/Test/0" of a parameterized test becomes
    // "Suite-Test-0" and stays one path element.
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) c = '-';
  }
  return out;
}

} // namespace

UniqueImage::UniqueImage() {
  // There is no current test outside a running one, for example in a suite's static set-up; the
  // name is then just "test".
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "test";
  // Test Runs of suite Build in process 4711 gives the element "Build.Runs-4711:1.0", the
  // reference "example/Build.Runs-4711:1.0" and the root
  // "/tmp/container-root/Build.Runs-4711:1.0". Two guards in one test get the same names, and the
  // second would remove the root of the first, so a test holds one at a time.
  element_ = referenceSafe(name) + "-" + std::to_string(::getpid()) + ":1.0";
  ref_ = "example/" + element_;
  root_ = std::string(kContainerRootTop) + "/" + element_;
  RemoveTree(root_);
}

UniqueImage::~UniqueImage() { RemoveTree(root_); }

std::string ContainerRootUnusable() {
  struct stat st {};
  // lstat looks at a link itself, which the link check below depends on. A directory that does not
  // exist yet is no obstacle, so the answer is empty.
  if (::lstat(kContainerRootTop, &st) != 0) return {};
  const std::string top = kContainerRootTop;
  if (S_ISLNK(st.st_mode)) return top + " is a symbolic link; a build would refuse it";
  if (!S_ISDIR(st.st_mode)) return top + " is not a directory; a build cannot make a container root in it";
  // Another user's is used only when it is shared by all, as /tmp is.
  if (st.st_uid != ::geteuid() && st.st_uid != 0 && (st.st_mode & 01777) != 01777) {
    return top + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " +
           std::to_string(::geteuid()) + "); a build would refuse it";
  }
  // Root's directory is accepted, but only helps when this user may write in it.
  if (::access(kContainerRootTop, W_OK | X_OK) != 0) {
    return top + " is not writable by this user (uid " + std::to_string(::geteuid()) +
           "); a build could not make a container root in it";
  }
  return {};
}

void WriteFile(const std::string& path, std::string_view content, unsigned mode) {
  std::error_code ec;
  // An error here is not looked at; a parent that could not be made shows as the failed open
  // below.
  fs::create_directories(fs::path(path).parent_path(), ec);
  {
    // The inner block closes the stream, and so flushes the content, before the mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << content;
  }
  // The mode replaces all permission bits, so the umask has no say: 0755 stays 0755 even under
  // umask 077.
  fs::permissions(path, static_cast<fs::perms>(mode), ec);
}

void WriteScript(const std::string& path, std::string_view content) { WriteFile(path, content, 0755); }

void InstallFakeAptCache(const std::string& dir) {
  WriteScript(dir + "/apt-cache", ReadFile(SourcePath("tests/support/fake-apt-cache")));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE would need a function returning void, so the failure is recorded and the caller
  // goes on with an empty text.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, so a dangling one exists. An error such as a parent that may not
  // be searched gives a type other than not_found, and `!ec` turns that into false.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool AptPackageListsPresent() {
  std::error_code ec;
  // With `ec` given, a missing directory yields an end iterator instead of an exception, and the
  // answer is false.
  for (const auto& entry : fs::directory_iterator("/var/lib/apt/lists", ec)) {
    if (entry.path().filename().string().find("_Packages") != std::string::npos) return true;
  }
  return false;
}

std::string RealAptCacheUnusable() {
  if (!Exists("/usr/bin/apt-cache")) return "no /usr/bin/apt-cache";
  if (!AptPackageListsPresent()) return "no APT package lists in /var/lib/apt/lists";
  // The package lists apt would read with /etc/apt/sources.list set aside.
  RunOptions options;
  options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  const RunResult parts =
      Run("/usr/bin/apt-get",
          {"indextargets", "-o", "Dir::Etc::SourceList=/dev/null", "--format", "$(FILENAME)", "Identifier: Packages"},
          options);
  if (parts.status != 0) return "apt-get indextargets failed: " + parts.err;
  std::istringstream lines(parts.out);
  for (std::string file; std::getline(lines, file);) {
    // APT may keep an index compressed, so the file named by indextargets can be there under the
    // plain name or with a suffix. One index found is enough. An empty line is passed over, since
    // it would otherwise test for ".gz" and the like in the working directory.
    for (const char* suffix : {"", ".gz", ".xz", ".lz4", ".zst", ".bz2"}) {
      if (!file.empty() && Exists(file + suffix)) return "";
    }
  }
  return "no package lists of a source in /etc/apt/sources.list.d/: this machine's sources stand in "
         "/etc/apt/sources.list, which the generated APT configuration replaces with a list of its own";
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  // The value is copied because a later setenv may invalidate the pointer from getenv. An empty
  // value is saved as "", an absent one leaves `saved_` without a value, and the destructor tells
  // the two apart.
  if (const char* value = std::getenv(name_.c_str())) saved_ = value;
}

// The delegated constructor has saved the old value before Set overwrites it.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { Set(value); }

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    Set(*saved_);
  } else {
    Unset();
  }
}

// This reaches children forked by RunInChild, but not programs started by Run or
// BackgroundProgram, which get options.env alone.
void ScopedEnv::Set(const std::string& value) const { ::setenv(name_.c_str(), value.c_str(), 1); }

void ScopedEnv::Unset() const { ::unsetenv(name_.c_str()); }

namespace {

// The null-terminated pointer array posix_spawn takes, into `strings`.
std::vector<gid_t> supplementaryGroups() {
  // With size 0, getgroups returns the number of groups and writes nothing; the second call fills
  // the vector. A failure (-1) is raised to 0 and gives an empty list.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return groups;
}

// The result points into `strings`, which must neither change nor go away until the spawn is done.
// {"sh", "-c"} gives three pointers, the last one null.
std::vector<char*> spawnVector(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

} // namespace

// Root's supplementary groups go too: in a container root is commonly in
// group 0, whose permission bits would otherwise still apply to the other
// user's every access.
EffectiveUser::EffectiveUser(unsigned id)
    : groups_(supplementaryGroups()),
      changed_(::setgroups(0, nullptr) == 0 && ::setegid(id) == 0 && ::seteuid(id) == 0) {}

// The user comes back first, because setting the group and the supplementary groups takes root's
// privilege; the constructor gives the user up last for the same reason. seteuid(0) is allowed
// since the real and saved user ids stayed root's.
EffectiveUser::~EffectiveUser() {
  EXPECT_EQ(::seteuid(0), 0);
  EXPECT_EQ(::setegid(0), 0);
  EXPECT_EQ(::setgroups(groups_.size(), groups_.data()), 0);
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from inheriting this side's ends: holding the write end of its
  // own standard input, it would never see the end of that input. The copies made by dup2 in the
  // child do not carry the flag.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  // The object does not take over the descriptors. This process closes its copies of the child's
  // ends right after, as an open write end here would keep the reads below from ever meeting end
  // of file.
  BackgroundProgram child(program, args, options, outPipe[1], errPipe[1], inPipe[0]);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (child.Pid() < 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }
  if (!options.stdinText.empty()) {
    [[maybe_unused]] ssize_t ignored = ::write(inPipe[1], options.stdinText.data(), options.stdinText.size());
  }
  ::close(inPipe[1]);

  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* texts[2] = {&result.out, &result.err};
  char buffer[65536];
  // Both streams are drained together: a child that writes 200000 bytes to standard error first
  // would fill that pipe and block while this side waited on standard output. The loop ends when
  // each stream has met end of file, so a grandchild that inherited one keeps Run waiting too.
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd pfds[2];
    int map[2];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfds[count] = {fds[i], POLLIN, 0};
        // `map` leads from the packed poll entry back to the stream: with standard output closed,
        // entry 0 stands for stream 1, whose text is result.err.
        map[count++] = i;
      }
    }
    if (::poll(pfds, count, -1) < 0 && errno != EINTR) break;
    for (nfds_t k = 0; k < count; ++k) {
      // After an interrupted poll the entries still hold the 0 they were made with, so nothing is
      // read. A hang-up without data passes this check, and the read then returns 0 and closes the
      // stream.
      if (pfds[k].revents == 0) continue;
      const int i = map[k];
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  result.status = child.Wait();
  return result;
}

ChildRun RunInChild(const std::function<ChildRun()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child leaves through _exit, so the runner's exit handlers and buffered output do not run
    // a second time. A failure that `body` records with gtest stays in the child; just the text
    // and the low 8 bits of the status come back.
    const ChildRun run = body();
    std::string_view rest = run.out;
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      // 125 stands for a text that could not be handed over; a body that returns 125 itself looks
      // the same.
      if (n <= 0) ::_exit(125);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(run.status);
  }
  ::close(fds[1]);
  ChildRun run;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    ::close(fds[0]);
    return run;
  }
  // Read to the end before waiting: a child whose text fills the pipe
  // would otherwise wait for the reader forever.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid failed: " << std::strerror(errno);
      return run;
    }
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

BackgroundProgram::BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                                     const RunOptions& options, int out, int err, int in) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  if (in < 0) {
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    ::posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  }
  ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  // The actions run in the child, so this process keeps its own working directory; a relative
  // `program` is looked up from the new one.
  if (!options.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The program installs its own handlers only for signals it did not find
  // ignored, so a runner started with SIGINT or SIGHUP ignored (nohup, some
  // CI shells) would hide what a user's shell gives it.
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  // A blocked signal stays blocked across exec just as an ignored one stays ignored, so the mask
  // is emptied as well. Both attributes take effect through the flags set below.
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argvStrings = {program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = options.env;
  const std::vector<char*> argv = spawnVector(argvStrings);
  const std::vector<char*> envp = spawnVector(envStrings);
  pid_t pid = -1;
  // PATH is not searched, so `program` must be a path. The error is the return value, not errno.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // `pid_` stays -1 after a failure, which makes the other methods do nothing and Wait return -1.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    return;
  }
  pid_ = pid;
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)Wait();
  }
}

bool BackgroundProgram::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  struct rusage usage {};
  // WNOHANG makes wait4 return 0 at once while the program has not ended.
  if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) return true;
  finish(status, usage);
  return false;
}

bool BackgroundProgram::Stop() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGSTOP);
  // The signal is only sent: the program may still run until the kernel
  // stops it, which waitpid reports.
  for (;;) {
    int status = 0;
    struct rusage usage {};
    // WUNTRACED has a stop reported as well as an end. A stop does not reap the program, so a
    // later Wait still gets its end; a program that ended before the signal is reaped here and its
    // status kept.
    const pid_t done = ::wait4(pid_, &status, WUNTRACED, &usage);
    if (done < 0 && errno == EINTR) continue;
    if (done == pid_ && WIFSTOPPED(status)) return true;
    if (done == pid_) finish(status, usage);
    return false;
  }
}

void BackgroundProgram::Continue() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

int BackgroundProgram::Wait() {
  if (pid_ > 0) {
    int status = 0;
    struct rusage usage {};
    // Without WUNTRACED a stop is not reported, so waiting on a stopped program lasts until
    // something continues or kills it.
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    finish(status, usage);
  }
  return status_;
}

void BackgroundProgram::finish(int status, const struct rusage& usage) {
  // Once reaped, the number may be given to another process; -1 keeps later calls from signalling
  // or waiting for it, and has Wait return the kept status again.
  pid_ = -1;
  peakResidentKib_ = usage.ru_maxrss;
  // An exit with 3 gives 3, an end by SIGKILL (9) gives 137.
  status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

namespace {

// Sets or clears the immutable flag of a directory; the errno of a failure, else 0.
int setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  // The error number is stored at once, since the close below may change errno.
  int err = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
  if (err == 0) {
    // The flags are read first and written back whole, so the directory's other flags survive.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    err = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
  }
  ::close(fd);
  return err;
}

} // namespace

ImmutableDirectory::ImmutableDirectory(std::string path) : path_(std::move(path)) {
  if (const int err = setImmutable(path_, true); err != 0) {
    why_ = "cannot make " + path_ + " immutable here: " + std::strerror(err); // NOLINT(concurrency-mt-unsafe)
  }
}

ImmutableDirectory::~ImmutableDirectory() {
  // An empty reason also means that the flag was set here and has to be cleared. Until then
  // nothing in the directory can be removed, so a guard on a path inside a TempDir must go before
  // it.
  if (why_.empty()) {
    EXPECT_EQ(setImmutable(path_, false), 0) << path_;
  }
}

bool HoldsFileIn(int pid, const std::string& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A descriptor closed since it was listed makes read_symlink fail; that entry is skipped, and
    // the increment sets `ec` anew.
    const std::filesystem::path target = std::filesystem::read_symlink(it->path(), ec);
    // The added "/" keeps "/a/bc/x" from matching "/a/b". The kernel gives absolute paths with
    // links resolved, so `dir` must be spelt that way, without a slash at its end.
    if (!ec && target.string().starts_with(dir + "/")) return true;
  }
  return false;
}

std::string ProgramPath(std::string_view name) {
  return std::string(TESSELLON_BINARY_DIR) + "/cmd/tessellon/" + std::string(name);
}

std::string SourcePath(std::string_view relative) {
  return std::string(TESSELLON_SOURCE_DIR) + "/" + std::string(relative);
}

std::vector<std::string> BaseEnv(const std::string& path, const std::string& home) {
  return {"PATH=" + path, "HOME=" + home, "LANG=C.UTF-8", "TZ=UTC"};
}

} // namespace tessellon::testing
