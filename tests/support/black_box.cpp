// The black-box fixture.

#include "black_box.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace tessellon::testing {

// Lays out the temporary directory that the rest of the fixture builds on. Options points each run
// at work, home and bin, BuildArgs names registry.yaml, and the run helpers leave their output and
// listings beside these. Those helpers take the layout for granted, so an override of SetUp has to
// call this one before it starts a program.
void BlackBoxTest::SetUp() {
  std::filesystem::create_directories(dir_ / "work");
  std::filesystem::create_directories(dir_ / "home");
  InstallFakeAptCache(dir_ / "bin");
  // Every asked name is answered, then bash, which shows a real resolution.
  WriteFile(dir_ / "bin/depends.echo", "");
  WriteFile(dir_ / "bin/depends.out", "bash\n  Depends: libc6\n");
  for (const char* tool : {"ping", "podman", "qemu-img", "file"}) WriteFakeTool(dir_ / "bin", tool, 0);
  WriteFile(dir_ / "registry.yaml", kValidConfig);
}

RunOptions BlackBoxTest::Options(const std::string& path) const {
  RunOptions options;
  options.cwd = dir_ / "work";
  // An empty `path` stands for bin/, so a caller cannot ask for an empty PATH this way.
  options.env = BaseEnv(path.empty() ? dir_ / "bin" : path, dir_ / "home");
  return options;
}

RunResult BlackBoxTest::RunProgram(std::string_view name, const std::vector<std::string>& args,
                                   const std::string& path) const {
  return testing::Run(ProgramPath(name), args, Options(path));
}

std::vector<std::string> BlackBoxTest::BuildArgs(const std::vector<std::string>& extra) const {
  std::vector<std::string> args = {"build",        image_.Ref(), "--aptcache",
                                   dir_ / "cache", "--config",   dir_ / "registry.yaml"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// With args {"build", "x"} the shell sees -c, the wrapper, sh, the program, build, x: $0 is sh, $1
// is the program, and "$@" starts at the program. InPrivateTmp counts on that place of $1.
std::vector<std::string> BlackBoxTest::WrapperArgs(const std::string& wrapper, std::string_view name,
                                                   const std::vector<std::string>& args) {
  // The shell's own name comes first, so that "$@" is the program and its arguments.
  std::vector<std::string> words = {"-c", wrapper, "sh", ProgramPath(name)};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

RunResult BlackBoxTest::Wrapped(const std::string& wrapper, std::string_view name,
                                const std::vector<std::string>& args) const {
  // The default options leave bin/ as the whole PATH, so a wrapper names host tools by their full
  // path.
  return tessellon::testing::Run("/bin/sh", WrapperArgs(wrapper, name, args), Options());
}

std::unique_ptr<BackgroundProgram> BlackBoxTest::StartInBackground(std::string_view name,
                                                                   const std::vector<std::string>& args,
                                                                   const RunOptions& options,
                                                                   const std::string& run) const {
  // The names must match those Finish reads. O_TRUNC means that a second start under the same
  // `run` discards the first one's output.
  const int out = ::open((dir_ / (run + ".stdout")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open((dir_ / (run + ".stderr")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that return
  // void.
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);
  auto program = std::make_unique<BackgroundProgram>(ProgramPath(name), args, options, out, err);
  ::close(out);
  ::close(err);
  return program;
}

Finished BlackBoxTest::Finish(BackgroundProgram& program, const std::string& run) const {
  Finished finished;
  // The wait comes first: the output files are complete only once the program has ended.
  finished.status = program.Wait();
  finished.peakResidentKiB = program.PeakResidentKiB();
  // A run that reports no peak would pass every bound on its memory.
  EXPECT_GT(finished.peakResidentKiB, 0) << "no peak resident memory for the run " << run;
  finished.out = ReadFile(dir_ / (run + ".stdout"));
  finished.err = ReadFile(dir_ / (run + ".stderr"));
  return finished;
}

std::optional<RunResult> BlackBoxTest::InNamespace(const std::string& wrapper, std::string_view name,
                                                   const std::vector<std::string>& args) const {
  if (::access("/usr/bin/unshare", X_OK) != 0) return std::nullopt;
  // Root makes the namespace itself; another user needs a user namespace.
  const std::string flags = ::geteuid() == 0 ? "-m" : "-rm";
  // A trial run, because unshare may be installed and still be refused a namespace. Without it,
  // that refusal would look like a failure of the program under test.
  if (tessellon::testing::Run("/usr/bin/unshare", {flags, "/bin/true"}, Options()).status != 0) return std::nullopt;
  // Private propagation keeps the wrapper's mounts from reaching the machine's own mount table.
  std::vector<std::string> words = {flags, "--propagation", "private", "/bin/sh"};
  const std::vector<std::string> shell = WrapperArgs(wrapper, name, args);
  words.insert(words.end(), shell.begin(), shell.end());
  RunResult run = tessellon::testing::Run("/usr/bin/unshare", words, Options());
  // 99 is reserved for a failed setup, so a program that itself exits 99 is also reported as
  // nullopt.
  if (run.status == 99) return std::nullopt;
  return run;
}

// The order matters. The shell enters the directory before the tmpfs covers /tmp, so "." still
// refers to the real one when its path is hidden. The path is then created anew and "." bound onto
// it; --no-canonicalize stops mount from turning "." back into a path, which would now name the
// empty new directory. The path stands in single quotes and so must not contain one.
std::string BlackBoxTest::PrivateTmpLines() const {
  const std::string dir = dir_.Path();
  return "cd '" + dir +
         "' || exit 99\n"
         "/bin/mount -t tmpfs tessellon-test /tmp || exit 99\n"
         // The test directory comes back at its own name, through the working directory.
         "/bin/mkdir -p '" +
         dir + "' && /bin/mount --no-canonicalize --bind . '" + dir + "' || exit 99\n";
}

std::optional<RunResult> BlackBoxTest::InPrivateTmp(std::string_view name, const std::vector<std::string>& args,
                                                    const std::string& setup) const {
  const std::string dir = dir_.Path();
  // The status is saved before ls runs, since ls would overwrite $?. The listing goes into the
  // test directory, which is bound to the real one and so outlives the namespace.
  const std::string wrapper = PrivateTmpLines() + "cd work || exit 99\n" + setup +
                              // A program built below /tmp is out of sight now.
                              "[ -x \"$1\" ] || exit 99\n"
                              "\"$@\"\n"
                              "status=$?\n"
                              "/bin/ls -A /tmp > '" +
                              dir +
                              "/tmp-leftovers' || exit 99\n"
                              "exit $status\n";
  // Drops the listing of an earlier run, so that TmpLeftovers cannot report it for a run that
  // stops before ls.
  std::filesystem::remove(dir_ / "tmp-leftovers");
  return InNamespace(wrapper, name, args);
}

std::string BlackBoxTest::TmpLeftovers() const {
  // The test directory's own top, when it lies in /tmp.
  const std::string dir = dir_.Path();
  // For /tmp/abc/x the next slash is at 8, which gives "abc"; for /tmp/abc there is none and the
  // count runs to the end, again "abc".
  const std::string top = dir.rfind("/tmp/", 0) == 0 ? dir.substr(5, dir.find('/', 5) - 5) : "";
  return EditLines(ReadFile(dir_ / "tmp-leftovers"), [&](std::string& line) {
    // EditLines appends whatever is left of the line, so clearing it removes its line feed too.
    if (line == top + "\n") line.clear();
  });
}

std::string BlackBoxTest::Echo(const std::string& message, std::string_view usage) {
  return "Error: " + message + "\n" + std::string(usage) + "\n";
}

std::string BlackBoxTest::FullBuildFailure(const std::string& message) { return Echo(message, FullBuildUsage()); }

std::string BlackBoxTest::MinimalBuildFailure(const std::string& message) {
  return Echo(message, BuildUsage()) + "LOG Error: " + message + "\n";
}

void WriteFakeTool(const std::string& dir, const std::string& name, int status) {
  WriteScript(dir + "/" + name, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
}

std::string Normalize(const std::string& text) {
  const auto isStamp = [](std::string_view line) {
    static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
    // Guards the indexing below against lines shorter than the stamp.
    if (line.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
  };
  return EditLines(text, [&](std::string& line) {
    // 20 is the length of kShape: "2001/02/03 04:05:06 Error: x" becomes "LOG Error: x".
    if (isStamp(line)) line = "LOG " + line.substr(20);
    if (line.rfind("time=\"", 0) == 0) {
      // The search starts at 6, just past the opening quote. A value without a closing quote stays
      // as it is.
      const std::size_t close = line.find('"', 6);
      if (close != std::string::npos) line = "time=T" + line.substr(close + 1);
    }
  });
}

std::string NormalizeDurations(const std::string& text) {
  return EditLines(text, [](std::string& line) {
    // "Done (took 1.2ms)" becomes "Done (took D)". The branches exclude each other, so a line gets
    // one kind of edit at most.
    if (const std::size_t took = line.find("(took "); took != std::string::npos) {
      const std::size_t close = line.find(')', took);
      line = line.substr(0, took) + "(took D" + line.substr(close);
    } else if (const std::size_t total = line.find("Total time: "); total != std::string::npos) {
      line = line.substr(0, total) + "Total time: D\n";
    } else if (line.rfind("   ", 0) == 0 && line.size() > 4 && line[3] >= '1' && line[3] <= '9' && line[4] == '.') {
      // Takes the last " (", so earlier parentheses in a step's text survive: "   3. Copy (all)
      // (1.5ms)" becomes "   3. Copy (all) (D)".
      if (const std::size_t open = line.rfind(" ("); open != std::string::npos) line = line.substr(0, open) + " (D)\n";
    }
  });
}

std::string NormalizeSizes(const std::string& text) {
  std::string out = text;
  for (std::size_t gb = out.find(" GB"); gb != std::string::npos; gb = out.find(" GB", gb + 1)) {
    std::size_t begin = gb;
    while (begin > 0 && ((out[begin - 1] >= '0' && out[begin - 1] <= '9') || out[begin - 1] == '.')) --begin;
    // No number stands before this " GB", so the text is kept.
    if (begin == gb) continue;
    out.replace(begin, gb - begin, "N.N");
    // The replacement may change the length, so the index moves to the space's new place. In
    // "Free: 79.1 GB" the number starts at 6 and the space moves from 10 to 9; the next search
    // starts at 10.
    gb = begin + 3;
  }
  return out;
}

} // namespace tessellon::testing
