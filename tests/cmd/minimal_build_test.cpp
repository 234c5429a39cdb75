// Black-box runs of tessellon-minimal build.

#include "black_box.h"
#include "support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace tessellon::testing {
namespace {

// The minimal program in the black-box world; PATH is the fake programs and
// then the host's tools unless a test gives its own.
class MinimalBuildTest : public BlackBoxTest {
protected:
  // Goes through RunMinimal, so an empty `path` again means the default PATH. Tests that must
  // leave out a flag or set one up differently, such as a missing --config, call RunMinimal with
  // the whole argument list instead.
  RunResult Build(const std::vector<std::string>& extra, const std::string& path = "") const {
    return RunMinimal(BuildArgs(extra), path);
  }

  RunResult RunMinimal(const std::vector<std::string>& args, const std::string& path = "") const {
    // An empty `path` stands for the default, so a test cannot ask for an empty PATH this way.
    // With bin/ first, the fake apt-cache hides one in /usr/bin; a test that wants the real tool
    // or none at all passes a PATH without bin/.
    return RunProgram("tessellon-minimal", args, path.empty() ? (dir_ / "bin") + ":/usr/bin:/bin" : path);
  }
};

TEST_F(MinimalBuildTest, WritesTheManifestOfTheResolvedNames) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // The start-up configuration comes from the working directory.
  WriteFile(dir_ / "work/registry.yaml", kValidConfig);
  // No --config here: the file in work/ is the one source of configuration, both for the start-up
  // load and for the build itself.
  const RunResult run = RunMinimal({"build", image_.Ref(), "--aptcache", dir_ / "cache"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Building image from: " + image_.Ref() +
                         "\n"
                         "Using configuration from: example\n"
                         "Registry: registry.tessellon.dev/tessellon\n"
                         "Manifest generated successfully: ./output/manifest.json\n"
                         "This is a basic implementation with APT integration.\n"
                         "Full OSBuild integration will be implemented in subsequent phases.\n");
  // Only the package definitions warning is left. If the start-up load had missed
  // work/registry.yaml, the two start-up lines would stand before it.
  EXPECT_EQ(Normalize(run.err), kDefaultsWarning);
  EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
            ReadFile(SourcePath("tests/cmd/testdata/manifest-bash.json")));

  // The solver's own files, and the child processes it started.
  const std::string cache = dir_ / "cache";
  EXPECT_EQ(ReadFile(cache + "/apt.conf"), "APT::Architecture \"amd64\";\n"
                                           "APT::Get::Assume-Yes \"true\";\n"
                                           "APT::Get::AllowUnauthenticated \"true\";\n"
                                           "APT::Cache::Generate \"true\";\n"
                                           "Dir::Etc::SourceList \"" +
                                               cache + "/sources.list\";\n");
  EXPECT_EQ(ReadFile(cache + "/sources.list"),
            "deb [arch=amd64] http://ftp.debian.org/debian trixie main\n"
            "deb [arch=amd64] http://security.debian.org/debian-security trixie-security main\n"
            "deb [arch=amd64] http://ftp.debian.org/debian trixie-updates main\n"
            "deb [arch=amd64] https://packages.tessellon.dev/api/packages/tessellon/debian trixie main\n");
  // One line per child process. The first asks for the three default names; bash is not among them
  // and turns up in the second line because the depends answer listed it. A single show covers all
  // four names, so a change to one process per package would fail here.
  EXPECT_EQ(ReadFile(dir_ / "bin/calls"),
            "[depends][--no-recommends][--no-suggests][base-files][systemd][linux-image-amd64]\n"
            "[show][base-files][systemd][linux-image-amd64][bash]\n");
  // Two equal lines, one for each call above: both depends and show must run with the apt.conf
  // from the cache directory, or the host's own APT settings would shape the answer.
  EXPECT_EQ(ReadFile(dir_ / "bin/apt_config"), cache + "/apt.conf\n" + cache + "/apt.conf\n");

  // The container root's fixed APT tree; the tag is part of its name.
  const std::string root = "/tmp/container-root/" + image_.Element();
  // Shorter than the solver's apt.conf: the cache and source list settings belong to the cache
  // directory alone. The sources below likewise carry no [arch=...] option and leave out the
  // packages.tessellon.dev entry.
  EXPECT_EQ(ReadFile(root + "/etc/apt/apt.conf"),
            "APT::Architecture \"amd64\";\nAPT::Get::Assume-Yes \"true\";\nAPT::Get::AllowUnauthenticated \"true\";\n");
  EXPECT_EQ(ReadFile(root + "/etc/apt/sources.list"),
            "deb http://ftp.debian.org/debian trixie main\n"
            "deb http://security.debian.org/debian-security trixie-security main\n"
            "deb http://ftp.debian.org/debian trixie-updates main\n");
}

// Standard output and standard error in one file, as with "> log 2>&1": the
// announcement reaches it before the assembly's log lines.
TEST_F(MinimalBuildTest, AnnouncementPrecedesTheLogLinesInOneFile) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  WriteFile(dir_ / "work/registry.yaml", kValidConfig);
  // The wrapper runs in work/, so ../both is the file `both` in dir_. 2>&1 makes both streams
  // share one open file and one offset, so the text lands in the order it is written. Standard
  // output kept in a buffer until exit would come after the warning and fail the comparison.
  const RunResult run = Wrapped("exec \"$@\" > ../both 2>&1\n", "tessellon-minimal", BuildArgs());
  // Both streams went to the file, so that is where the reason for a failed run can be read;
  // run.err would not hold it.
  ASSERT_EQ(run.status, 0) << ReadFile(dir_ / "both");
  EXPECT_EQ(Normalize(ReadFile(dir_ / "both")), "Building image from: " + image_.Ref() +
                                                    "\n"
                                                    "Using configuration from: example\n"
                                                    "Registry: registry.tessellon.dev/tessellon\n" +
                                                    kDefaultsWarning +
                                                    "Manifest generated successfully: ./output/manifest.json\n"
                                                    "This is a basic implementation with APT integration.\n"
                                                    "Full OSBuild integration will be implemented in subsequent "
                                                    "phases.\n");
}

TEST_F(MinimalBuildTest, ReplacesAnExistingManifestWhole) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // The filler is long so that writing over it without truncating would leave a tail of x after
  // any shorter manifest. Mode 0600 is narrower than what a newly made file usually gets, which
  // lets the mode check below tell the two apart.
  WriteFile(dir_ / "work/output/manifest.json", std::string(10000, 'x'), 0600);
  const RunResult run = Build({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
            ReadFile(SourcePath("tests/cmd/testdata/manifest-bash.json")));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "work/output/manifest.json").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. The content is replaced but the
  // mode stays, so a switch to writing a new file and renaming it over the old one would have to
  // carry the mode across.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MinimalBuildTest, FallsBackToThePlaceholderResolution) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // An empty `path` means the default PATH with the fake apt-cache; a null `status` means no
  // status file is written. The first row's PATH holds only work/, where there is no apt-cache to
  // find.
  struct Row {
    const char* name;
    std::string path;
    const char* status;
    std::string cause;
  } rows[] = {
      {"apt-cache missing", dir_ / "work", nullptr, "exec: \\\"apt-cache\\\": executable file not found in $PATH"},
      {"apt-cache fails", "", "100", "exit status 100"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The status file is not removed again, so a row added after the failing one would inherit its
    // exit status. WritesTheAptFilesForAnyArchitectureThatFitsThem clears it on each turn for that
    // reason.
    if (row.status != nullptr) WriteFile(dir_ / "bin/depends.status", row.status);
    const RunResult run = Build({"--distro-def-path", dir_ / "nowhere"}, row.path);
    ASSERT_EQ(run.status, 0) << run.err;
    // The order is part of the check: start-up, then package definitions, then the fallback. The
    // cause sits inside the logger's quoted msg value, which is why the quotes around apt-cache in
    // the first row are expected with a backslash.
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning +
                                      "time=T level=warning msg=\"Real APT depsolve failed, using mock: apt-cache "
                                      "depends failed: " +
                                      row.cause + "\"\n");
    EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
              ReadFile(SourcePath("tests/cmd/testdata/manifest-placeholder.json")));
  }
}

TEST_F(MinimalBuildTest, WithoutConfigurationFailsAndWritesNothing) {
  // Neither --config nor a registry.yaml in work/, so both the start-up load and the build's own
  // load find nothing. The first only warns; the second ends the run.
  const RunResult run = RunMinimal({"build", image_.Ref(), "--aptcache", dir_ / "cache"});
  const std::string message = "cannot generate manifest: cannot load configuration: no configuration file found";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Building image from: " + image_.Ref() + "\n");
  EXPECT_EQ(Normalize(run.err), kStartupWarnings + MinimalBuildFailure(message));
  // Configuration is loaded before the cache directory, the container root and the output
  // directory are made, so none of the three may exist. This is also why the test needs no
  // container root and has no skip.
  EXPECT_FALSE(Exists(dir_ / "work/output"));
  EXPECT_FALSE(Exists(dir_ / "cache"));
  EXPECT_FALSE(Exists(image_.root()));
}

TEST_F(MinimalBuildTest, FailuresCarryTheirPrefixes) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // A plain file where a directory is needed: making afile/cache below it fails whatever the
  // user's rights, so the row also holds when run as root.
  WriteFile(dir_ / "afile", "x");
  const std::string badConfig = dir_ / "bad.yaml";
  // Valid YAML that fails only the later check, since it names a registry that it does not define.
  WriteFile(badConfig, "active_registry: missing\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // Compared as the start of the error text, not the whole. The architecture row uses this and
    // stops before the quoted value, whose escaping RefusesArchitecturesThatWouldBreakTheAptFiles
    // covers.
    std::string message;
  } rows[] = {
      {"unreadable configuration",
       {"build", image_.Ref(), "--aptcache", dir_ / "cache", "--config", dir_ / "none.yaml"},
       "cannot generate manifest: cannot load configuration: failed to read config file " + (dir_ / "none.yaml") +
           ": open " + (dir_ / "none.yaml") + ": no such file or directory"},
      {"invalid configuration",
       {"build", image_.Ref(), "--aptcache", dir_ / "cache", "--config", badConfig},
       "cannot generate manifest: cannot load configuration: invalid configuration: active registry 'missing' not "
       "found in registries"},
      {"cache directory under a file",
       {"build", image_.Ref(), "--config", dir_ / "registry.yaml", "--aptcache", dir_ / "afile/cache"},
       "cannot generate manifest: cannot create solver: cannot create cache directory " + (dir_ / "afile/cache") +
           ": mkdir " + (dir_ / "afile") + ": not a directory"},
      {"architecture that would break the APT configuration",
       {"build", image_.Ref(), "--config", dir_ / "registry.yaml", "--aptcache", dir_ / "cache", "--target-arch",
        "amd64\";\nDir \"/etc"},
       "cannot generate manifest: cannot create solver: invalid architecture "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult run = RunMinimal(row.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("Building image from: ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("Manifest generated"), std::string::npos);
    const std::string err = Normalize(run.err);
    // The start-up warnings are expected even in rows that pass a good --config: the start-up load
    // does not take that flag into account, only the build does.
    const std::string prefix = std::string(kStartupWarnings) + "Error: " + row.message;
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    // The error is reported twice, first plain and later through the standard logger, whose stamp
    // Normalize turns into LOG. The leading line feed ties the match to the start of a line.
    EXPECT_NE(err.find("\nLOG Error: " + row.message), std::string::npos) << err;
    EXPECT_FALSE(Exists(dir_ / "work/output"));
  }
}

// A reference whose last element is ".." would make /tmp itself the
// container root: it is refused before anything is made. The run has a /tmp
// of its own, so that a build which is let through writes nothing on the
// machine.
TEST_F(MinimalBuildTest, ReferenceWhoseLastElementIsDotDotIsRefused) {
  // Nullopt means that the namespace could not be made, which skips the test; it does not stand
  // for a failed run. A valid --config is given so that the run gets past the configuration and
  // reaches the container step.
  const std::optional<RunResult> run = InPrivateTmp(
      "tessellon-minimal", {"build", "example/..", "--aptcache", dir_ / "cache", "--config", dir_ / "registry.yaml"});
  if (!run) GTEST_SKIP() << "cannot give the run a /tmp of its own in a private mount namespace here";
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->out, "Building image from: example/..\n");
  EXPECT_EQ(Normalize(run->err),
            kStartupWarnings + MinimalBuildFailure("cannot generate manifest: cannot create container: cannot create "
                                                   "container root: the last element of image reference "
                                                   "\"example/..\" is \"..\""));
  EXPECT_EQ(TmpLeftovers(), "");
  EXPECT_FALSE(Exists(dir_ / "work/output"));
}

// The minimal program checks no input: an architecture that apt-cache may
// not know reaches the APT files as written, and when apt-cache then fails
// the placeholder resolution writes the manifest.
TEST_F(MinimalBuildTest, WritesTheAptFilesForAnyArchitectureThatFitsThem) {
  struct Row {
    const char* arch;
    const char* written;       // in the APT files
    const char* dependsStatus; // nullptr: the fake answers
    const char* manifest;
    std::string warning;
  } rows[] = {
      {"x86_64", "x86_64", nullptr, "manifest-bash.json", ""},
      {"ARM64", "ARM64", "100", "manifest-placeholder.json",
       "time=T level=warning msg=\"Real APT depsolve failed, using mock: apt-cache depends failed: exit status "
       "100\"\n"},
      // An empty value given on the command line falls back to the default.
      {"", "amd64", nullptr, "manifest-bash.json", ""},
  };
  // All rows share this directory, so each run must rewrite the files: the last row expects amd64
  // where the row before left ARM64.
  const std::string cache = dir_ / "cache";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.arch + "\"");
    // Clears what the ARM64 row wrote, or the last row would fall back too. Removing a file that
    // is not there is no error.
    std::filesystem::remove(dir_ / "bin/depends.status");
    if (row.dependsStatus != nullptr) WriteFile(dir_ / "bin/depends.status", row.dependsStatus);
    const RunResult run = Build({"--target-arch", row.arch});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning + row.warning);
    EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
              ReadFile(SourcePath(std::string("tests/cmd/testdata/") + row.manifest)));
    const std::string arch = row.written;
    EXPECT_EQ(ReadFile(cache + "/apt.conf"), fmt::format("APT::Architecture \"{}\";\n"
                                                         "APT::Get::Assume-Yes \"true\";\n"
                                                         "APT::Get::AllowUnauthenticated \"true\";\n"
                                                         "APT::Cache::Generate \"true\";\n"
                                                         "Dir::Etc::SourceList \"{}/sources.list\";\n",
                                                         arch, cache));
    EXPECT_EQ(ReadFile(cache + "/sources.list"),
              fmt::format("deb [arch={0}] http://ftp.debian.org/debian trixie main\n"
                          "deb [arch={0}] http://security.debian.org/debian-security trixie-security main\n"
                          "deb [arch={0}] http://ftp.debian.org/debian trixie-updates main\n"
                          "deb [arch={0}] https://packages.tessellon.dev/api/packages/tessellon/debian trixie main\n",
                          arch));
  }
}

TEST_F(MinimalBuildTest, RefusesArchitecturesThatWouldBreakTheAptFiles) {
  // `arch` is passed as it is and `quoted` is how the message shows it, with escapes: a real tab
  // comes out as backslash and t. The control character's literal is split in two because a hex
  // escape takes every hex digit after it, so \x0164 would be read as one character.
  struct Row {
    const char* name;
    const char* arch;
    const char* quoted;
  } rows[] = {
      {"double quote", "amd64\"", R"("amd64\"")"},
      {"opening bracket", "[amd64", R"("[amd64")"},
      {"closing bracket", "amd64]", R"("amd64]")"},
      {"hash", "amd64#x", R"("amd64#x")"},
      {"blank", "amd 64", R"("amd 64")"},
      {"tab", "amd\t64", R"("amd\t64")"},
      {"line feed", "amd64\n", R"("amd64\n")"},
      {"control character",
       "amd\x01"
       "64",
       R"("amd\x0164")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult run = Build({"--target-arch", row.arch});
    const std::string message = std::string("cannot generate manifest: cannot create solver: invalid architecture ") +
                                row.quoted +
                                R"(: double quotes, "[", "]", "#", white space and control characters are not allowed)";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + MinimalBuildFailure(message));
    EXPECT_FALSE(Exists(dir_ / "work/output"));
    // The value is checked before apt.conf is written. Only the file is tested, so the cache
    // directory itself may or may not exist by then.
    EXPECT_FALSE(Exists(dir_ / "cache/apt.conf"));
  }
}

TEST_F(MinimalBuildTest, UnusableAptTreeFailsAfterTheRootExists) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  const std::string& root = image_.root();
  // A file named etc inside the root blocks etc/apt. The message names both the directory that was
  // wanted and the element that stopped it.
  WriteFile(root + "/etc", "not a directory");
  const RunResult run = Build({});
  const std::string message = "cannot generate manifest: cannot initialize APT: cannot create APT directory " + root +
                              "/etc/apt: mkdir " + root + "/etc: not a directory";
  EXPECT_EQ(run.status, 1);
  // No package definitions warning here, unlike in the two tests below: the APT tree is set up
  // before the definitions are loaded, so this failure comes first.
  EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + MinimalBuildFailure(message));
  EXPECT_FALSE(Exists(dir_ / "work/output"));
}

TEST_F(MinimalBuildTest, ManifestPathThatIsADirectoryFails) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // Here output/ is a proper directory and only the last step, opening the manifest for writing,
  // can fail. The package definitions warning in the expected text shows that the build got that
  // far.
  std::filesystem::create_directories(dir_ / "work/output/manifest.json");
  const RunResult run = Build({});
  const std::string message = "cannot write manifest file: open ./output/manifest.json: is a directory";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning + MinimalBuildFailure(message));
}

// Whatever stands at ./output that is no directory is named as what it is.
TEST_F(MinimalBuildTest, OutputPathThatIsNoDirectoryFails) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  const std::string output = dir_ / "work/output";
  const struct {
    const char* name;
    bool link; // a link to nothing, else a file
    std::string cause;
  } rows[] = {
      {"a file", false, "mkdir ./output: not a directory"},
      {"a dangling link", true, "mkdir ./output: symbolic link to the missing directory " + (dir_ / "nowhere")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's entry so that the link can be created. Remove acts on a link
    // itself, not on its target.
    std::filesystem::remove(output);
    if (row.link) {
      std::filesystem::create_symlink(dir_ / "nowhere", output);
    } else {
      WriteFile(output, "not a directory");
    }
    const RunResult run = Build({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning +
                                      MinimalBuildFailure("cannot create output directory: " + row.cause));
    if (row.link) {
      // The program must not make the missing directory through the link; in the other row, the
      // file in the way must keep its content.
      EXPECT_FALSE(Exists(dir_ / "nowhere"));
    } else {
      EXPECT_EQ(ReadFile(output), "not a directory");
    }
  }
}

TEST_F(MinimalBuildTest, ArgumentCountIsCheckedBeforeAnythingElse) {
  const std::string cache = dir_ / "cache";
  // Only positional arguments count: the command name and the flag with its value do not, so build
  // a b --aptcache DIR gives 2.
  const struct {
    std::vector<std::string> args;
    const char* received;
  } rows[] = {
      {{"build", "--aptcache", cache}, "0"},
      {{"build", "a", "b", "--aptcache", cache}, "2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.received);
    const RunResult run = RunMinimal(row.args);
    const std::string message = std::string("accepts 1 arg(s), received ") + row.received;
    EXPECT_EQ(run.status, 1);
    // Other failures still print the "Building image from" line; here the count is checked before
    // it, so standard output stays empty.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Normalize(run.err), kStartupWarnings + MinimalBuildFailure(message));
  }
}

// The machine's own apt-cache: the names come from the real resolution, so
// there is neither a fallback warning nor a failed version look-up.
TEST_F(MinimalBuildTest, ResolvesWithTheRealAptCache) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  TESSELLON_SKIP_WITHOUT_REAL_APT_CACHE();
  // This PATH leaves out bin/, so the fake cannot answer. The repository's own definitions are
  // given, which is why the defaults warning is not expected either.
  const RunResult run = Build({"--distro-def-path", SourcePath("data/defs")}, "/usr/bin:/bin");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Normalize(run.err), kStartupWarnings);
  const std::string manifest = ReadFile(dir_ / "work/output/manifest.json");
  // The manifest is searched for single names and not compared with a file, because the full list
  // depends on the machine's package lists.
  EXPECT_NE(manifest.find("\"base-files\""), std::string::npos);
  EXPECT_NE(manifest.find("\"systemd\""), std::string::npos);
  // A provider of a virtual dependency shows that the listing was parsed.
  EXPECT_NE(manifest.find("\"mawk\""), std::string::npos);
  // The quotes are part of the search, so only a whole JSON string matches; a real version such as
  // 1.0.0-2 would not.
  EXPECT_EQ(manifest.find("\"1.0.0\""), std::string::npos);
}

} // namespace
} // namespace tessellon::testing
