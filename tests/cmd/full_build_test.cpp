// Black-box runs of tessellon build: progress, checks and typed errors.

#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tessellon::testing {
namespace {

// Runs tessellon as a separate program against the test's image and compares exit status, standard
// output, standard error and the files left behind. The tests follow a build through its four
// steps, validation, config, manifest and output, first when it succeeds and then when it stops at
// one of them, and end with the diagnostics gate that runs ahead of the steps. Text that varies
// from run to run is normalized before comparison, so the D below stands for a duration. Tests
// whose build has to get as far as a finished manifest first skip where no container root can be
// had.
constexpr const char* kCompactSuccess = "🔄 validation... ✅\n"
                                        "🔄 config... ✅\n"
                                        "🔄 manifest... ✅\n"
                                        "🔄 output... ✅\n"
                                        "\n"
                                        "📊 Build Summary:\n"
                                        "   Total time: D\n"
                                        "   Steps completed: 4/4\n"
                                        "✅ Manifest generated successfully: ./output/manifest.json\n";

// The full program in the black-box world, fake programs as the whole PATH.
class FullBuildTest : public BlackBoxTest {
protected:
  RunResult Tessellon(const std::vector<std::string>& args) const { return RunProgram("tessellon", args); }

  // `tessellon build` of the test's image with its cache and configuration,
  // plus `extra` flags.
  RunResult Build(const std::vector<std::string>& extra) const { return Tessellon(BuildArgs(extra)); }
};

TEST_F(FullBuildTest, CompactSuccess) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  const RunResult run = Build({});
  // An assertion, not an expectation: after a failed build the comparisons below would only add
  // noise, so the test ends here and shows the program's standard error.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(NormalizeDurations(run.out), kCompactSuccess);
  EXPECT_EQ(Normalize(run.err), kDefaultsWarning);
  // The manifest must equal the stored one exactly, so an intended change to the generated
  // manifest has to be made in testdata too.
  EXPECT_EQ(ReadFile(dir_ / "work/output/manifest.json"),
            ReadFile(SourcePath("tests/cmd/testdata/manifest-bash.json")));
}

TEST_F(FullBuildTest, VerboseAndDebugPrintTheSameSteps) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // Built once, outside the loop, because the three flags must give the very same text. The image
  // reference is spliced in, as it belongs to the test's own image.
  const std::string expected = "🔄 Starting: Input validation\n"
                               "✅ Completed: Input validation (took D)\n"
                               "🔄 Starting: Configuration loading\n"
                               "ℹ️  Building image from: " +
                               image_.Ref() +
                               "\n"
                               "✅ Completed: Configuration loading (took D)\n"
                               "🔄 Starting: Manifest generation\n"
                               "✅ Completed: Manifest generation (took D)\n"
                               "🔄 Starting: Output file creation\n"
                               "✅ Completed: Output file creation (took D)\n"
                               "\n"
                               "📊 Build Summary:\n"
                               "   Total time: D\n"
                               "   Steps completed: 4/4\n"
                               "\n"
                               "📋 Step Details:\n"
                               "   1. ✅ validation (D)\n"
                               "   2. ✅ config (D)\n"
                               "   3. ✅ manifest (D)\n"
                               "   4. ✅ output (D)\n"
                               "✅ Manifest generated successfully: ./output/manifest.json\n"
                               "ℹ️  This implementation includes APT integration and OSBuild manifest generation.\n"
                               "ℹ️  The manifest can be used with osbuild to create bootable images.\n";
  // The runs share one working directory and nothing is removed between them, so the second and
  // third also show that a manifest left by an earlier build is replaced without complaint.
  for (const char* flag : {"--verbose", "--debug", "-d"}) {
    SCOPED_TRACE(flag);
    const RunResult run = Build({flag});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(NormalizeDurations(run.out), expected);
    // No debug lines, whatever the flag: the levelled logger keeps its threshold.
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning);
  }
}

TEST_F(FullBuildTest, VerboseShowsTheStartupConfiguration) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // The file goes into the working directory and the command line below has no --config, so the
  // program has to find it by itself. That is why this test does not use Build().
  WriteFile(dir_ / "work/registry.yaml", kValidConfig);
  const RunResult run = Tessellon({"-v", "build", image_.Ref(), "--aptcache", dir_ / "cache"});
  ASSERT_EQ(run.status, 0) << run.err;
  // A search for a part of the output, ending before "(took", so the durations need no
  // normalizing. The two lines about configuration and registry are absent from the verbose run
  // above, where no start-up configuration was found.
  EXPECT_NE(run.out.find("🔄 Starting: Configuration loading\n"
                         "ℹ️  Building image from: " +
                         image_.Ref() +
                         "\n"
                         "ℹ️  Using configuration from: example\n"
                         "ℹ️  Registry: registry.tessellon.dev/tessellon\n"
                         "✅ Completed: Configuration loading"),
            std::string::npos)
      << run.out;
  // Unlike the verbose run above, this one has no start-up warnings, since start-up did find a
  // configuration.
  EXPECT_EQ(Normalize(run.err), kDefaultsWarning);
}

// Each row gives bad flags and the one complaint expected for them. Where a row has two bad
// values, the output shows which check comes first: with x86_64 and ext3 together, just the
// architecture is reported. No container root is needed, because the build ends at its input
// checks.
TEST_F(FullBuildTest, FirstFailedCheckIsPrintedAndReturned) {
  struct Row {
    const char* name;
    std::vector<std::string> extra;
    // The block that the failed check prints itself, with its suggestions, ahead of the general
    // validation error.
    std::string printed;
    // Expected twice, in the validation error on standard output and in the failure on standard
    // error. It can name several values: of qcow2, QCOW2 and iso it lists the last two, because
    // case counts and iso is not a supported type.
    std::string message;
  } rows[] = {
      {"architecture before rootfs",
       {"--target-arch", "x86_64", "--rootfs", "ext3"},
       "❌ Unsupported architecture: x86_64\n"
       "💡 Suggestions:\n"
       "   • Supported architectures: amd64, arm64, armhf, ppc64el, s390x\n"
       "   • Use --target-arch amd64 for x86_64 systems\n",
       "Unsupported architecture: x86_64"},
      // Its own check, ahead of the configuration file's.
      {"rootfs",
       {"--rootfs", "ext3", "--config", dir_ / "missing.yaml"},
       "❌ Unsupported root filesystem type: ext3\n"
       "💡 Suggestions:\n"
       "   • Supported filesystem types: ext4, xfs, btrfs\n"
       "   • Leave empty to use default (ext4)\n",
       "Unsupported root filesystem type: ext3"},
      {"empty definition path",
       {"--distro-def-path", ""},
       "❌ Distribution definition path cannot be empty\n"
       "💡 Suggestions:\n"
       "   • Specify a valid directory path containing package definitions\n"
       "   • Example: ./data/defs\n",
       "Distribution definition path cannot be empty"},
      {"image types",
       {"--type", "qcow2", "--type", "QCOW2", "--type", "iso"},
       "❌ Invalid image types: QCOW2, iso\n"
       "💡 Suggestions:\n"
       "   • Supported image types: qcow2, ami, vmdk, raw, debian-installer, calamares\n"
       "   • Check spelling and case sensitivity\n",
       "Invalid image types: QCOW2, iso"},
      // Named as the link it is, not as a file that exists.
      {"cache directory a dangling link",
       {"--aptcache", dir_ / "dangling"},
       "❌ Cannot create APT cache directory: mkdir " + (dir_ / "dangling") +
           ": symbolic link to the missing directory " + (dir_ / "nowhere") +
           "\n"
           "💡 Suggestions:\n"
           "   • Check parent directory permissions\n"
           "   • Use a different directory path\n"
           "   • Run with appropriate permissions\n",
       "Cannot create APT cache directory: mkdir " + (dir_ / "dangling") + ": symbolic link to the missing directory " +
           (dir_ / "nowhere")},
  };
  // Nothing creates "nowhere", so the link dangles. It has to be in place before the loop reaches
  // the last row.
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult run = Build(row.extra);
    EXPECT_EQ(run.status, 1);
    // Compares the whole output, so a second complaint or a progress line would fail the row. A
    // failed validation shows no "🔄 validation..." line, unlike a failure in the manifest or
    // output step.
    EXPECT_EQ(run.out, row.printed + "❌ Validation Error: " + row.message +
                           "\n"
                           "   Context: Input validation failed\n"
                           "   💡 Suggestion: Check your command line arguments and configuration values\n"
                           "   📖 Help: https://docs.tessellon.dev/tessellon/docs/validation\n");
    // Compared without normalizing: the run stops before the step that gives the timestamped
    // warning about defaults.
    EXPECT_EQ(run.err, FullBuildFailure(row.message));
  }
}

// The cache directory check creates what is missing, here two levels, and that effect remains when
// the later configuration check ends the run. The output directory and the container root must not
// exist yet.
TEST_F(FullBuildTest, MissingCacheDirectoryIsCreatedBeforeALaterCheckFails) {
  const RunResult run =
      Tessellon({"build", image_.Ref(), "--aptcache", dir_ / "new/cache", "--config", dir_ / "missing.yaml"});
  EXPECT_EQ(run.status, 1);
  // rfind() with position 0 can match at the very start and nowhere else, so this tests for a
  // prefix. The same idiom is used further down.
  EXPECT_EQ(run.out.rfind("❌ Configuration file not found: " + (dir_ / "missing.yaml") + "\n", 0), 0u) << run.out;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "new/cache"));
  EXPECT_FALSE(Exists(dir_ / "work/output"));
  EXPECT_FALSE(Exists(image_.root()));
}

// A reference whose last element is ".." passes the checks and is refused
// when the container root is made. The run has a /tmp of its own, so that a
// build which is let through writes nothing on the machine.
TEST_F(FullBuildTest, FailedGenerationMarksTheStepAndExplains) {
  const std::optional<RunResult> run = InPrivateTmp("tessellon", {"build", "example/..", "--aptcache", dir_ / "cache"});
  if (!run) GTEST_SKIP() << "cannot give the run a /tmp of its own in a private mount namespace here";
  EXPECT_EQ(run->status, 1);
  // The refused container root must leave nothing behind in the private /tmp.
  EXPECT_EQ(TmpLeftovers(), "");
  // Just the fixed beginning of the cause; what follows it is not checked here.
  const std::string cause = "cannot create container: cannot create container root: ";
  const std::string out = run->out;
  EXPECT_EQ(out.rfind("🔄 validation... ✅\n🔄 config... ✅\n🔄 manifest... ❌ (" + cause, 0), 0u) << out;
  const std::string rendering = "❌ Manifest_generation Error: Cannot generate manifest\n"
                                "   Context: OSBuild manifest generation issue\n"
                                "   💡 Suggestion: Check your package definitions and ensure all required packages "
                                "are available\n"
                                "   📖 Help: https://docs.tessellon.dev/tessellon/docs/manifest-generation\n"
                                "   🔍 Technical details: " +
                                cause;
  // The ")" closes the cause in the progress line, so the rendered error must come directly after
  // that line.
  EXPECT_NE(out.find(")\n" + rendering), std::string::npos) << out;
  EXPECT_EQ(out.find("Build Summary"), std::string::npos);
  // The first occurrence of the failure must also be the end of standard error: its position has
  // to equal the total length less its own. Text before it is allowed, a repetition is not.
  EXPECT_EQ(run->err.find(FullBuildFailure("Cannot generate manifest")),
            run->err.size() - FullBuildFailure("Cannot generate manifest").size())
      << run->err;
}

TEST_F(FullBuildTest, FailedOutputIsAFilesystemError) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  struct Row {
    const char* name;
    std::string occupied; // what stands in the way
    char made;            // 'f' a file, 'd' a directory, 'l' a link to nothing
    std::string message;
    // Expected twice: in brackets on the progress line and again as the technical details.
    std::string cause;
  } rows[] = {
      {"output is a file", dir_ / "work/output", 'f', "Cannot create output directory",
       "mkdir ./output: not a directory"},
      {"output is a dangling link", dir_ / "work/output", 'l', "Cannot create output directory",
       "mkdir ./output: symbolic link to the missing directory " + (dir_ / "nowhere")},
      {"manifest is a directory", dir_ / "work/output/manifest.json", 'd', "Cannot write manifest file",
       "open ./output/manifest.json: is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row planted, or creating the next obstacle at the same name would
    // fail. A link is removed itself, not followed.
    std::filesystem::remove_all(dir_ / "work/output");
    if (row.made == 'd') {
      // Makes the output directory as well, so that step gets past creating it and fails on
      // opening the manifest.
      std::filesystem::create_directories(row.occupied);
    } else if (row.made == 'l') {
      std::filesystem::create_symlink(dir_ / "nowhere", row.occupied);
    } else {
      WriteFile(row.occupied, "x");
    }
    const RunResult run = Build({});
    EXPECT_EQ(run.status, 1);
    // The three earlier steps must complete first. No build summary follows a failure, so there
    // are no durations to normalize.
    EXPECT_EQ(run.out, "🔄 validation... ✅\n"
                       "🔄 config... ✅\n"
                       "🔄 manifest... ✅\n"
                       "🔄 output... ❌ (" +
                           row.cause +
                           ")\n"
                           "❌ Filesystem Error: " +
                           row.message +
                           "\n"
                           "   Context: Filesystem or disk operation issue\n"
                           "   💡 Suggestion: Check available disk space and filesystem permissions\n"
                           "   📖 Help: https://docs.tessellon.dev/tessellon/docs/filesystem\n"
                           "   🔍 Technical details: " +
                           row.cause + "\n");
    EXPECT_EQ(Normalize(run.err), kDefaultsWarning + FullBuildFailure(row.message));
  }
}

// Without any configuration the full program warns and builds all the same.
TEST_F(FullBuildTest, MissingConfigurationIsOnlyAWarning) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  const RunResult run = Tessellon({"build", image_.Ref(), "--aptcache", dir_ / "cache"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(NormalizeDurations(run.out), kCompactSuccess);
  // One line more than in CompactSuccess: first the missing file, then the usual warning about
  // defaults.
  EXPECT_EQ(Normalize(run.err),
            "time=T level=warning msg=\"Could not load configuration: no configuration file found, using defaults\"\n" +
                std::string(kDefaultsWarning));
}

TEST_F(FullBuildTest, DiagnosticsGateStopsOnACriticalIssue) {
  // The fake programs are the whole PATH, so podman is now really missing. This one removal
  // accounts for both critical issues: the missing tool and the container runtime that does not
  // work.
  std::filesystem::remove(dir_ / "bin/podman");
  // The invalid architecture shows that no input check runs after the gate.
  const RunResult run = Build({"--diagnose", "--target-arch", "x86_64"});
  EXPECT_EQ(run.status, 1);
  const std::string out = NormalizeSizes(run.out);
  EXPECT_EQ(out.rfind("ℹ️  Running system diagnostics...\n🔍 System Diagnostics:\n\n", 0), 0u) << out;
  EXPECT_NE(out.find("❌ Missing Tool: podman: podman is not installed or not in PATH\n"
                     "   Fix: Install podman: sudo apt install podman\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("❌ Failed Container Runtime: Podman is not working properly\n"), std::string::npos);
  const std::string tail = "❌ Found 2 critical issues that must be resolved\n"
                           "❌ Validation Error: Found 2 critical system issues\n"
                           "   Context: System diagnostics failed\n"
                           "   💡 Suggestion: Resolve the critical issues above before proceeding\n";
  // Compares the end of the output. The min() keeps the start position from wrapping below zero:
  // if the output is shorter than the tail, the position is 0 and the comparison fails normally
  // instead of substr() throwing.
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
  EXPECT_EQ(out.find("Unsupported architecture"), std::string::npos);
  EXPECT_EQ(run.err, FullBuildFailure("Found 2 critical system issues"));
}

TEST_F(FullBuildTest, DiagnosticsGateLetsNetworkFailuresThrough) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // Replaces the fake ping so that the network checks fail, which the report shows but the gate
  // does not count as critical.
  WriteFakeTool(dir_ / "bin", "ping", 1);
  const RunResult run = Build({"--diagnose"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("❌ Failed Network: Debian repositories: Cannot reach ftp.debian.org\n"), std::string::npos);
  // The first 10 bytes of the compact output are "🔄 valid": 4 for the symbol in UTF-8, 1 for the
  // space and 5 letters. Finding them right after the verdict shows that the build starts straight
  // after the gate.
  EXPECT_NE(run.out.find("✅ All diagnostics passed - system is ready\n" + std::string(kCompactSuccess).substr(0, 10)),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(Exists(dir_ / "work/output/manifest.json"));
}

} // namespace
} // namespace tessellon::testing
