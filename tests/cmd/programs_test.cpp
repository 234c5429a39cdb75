// Black-box runs of both programs: start-up, the command tree, help, the
// parser's error echo and the final error message.

#include "black_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

// Starts the real programs as child processes and compares what they print and return with
// expected texts, mostly as whole strings, so that a changed blank line or a message on the wrong
// stream fails a test. Most tests fill a table of rows, pass each row through the fixture's Run
// and hand the result to check. Standard error is normalized on the way, while standard output is
// compared raw. Expected texts are put together from the constants and functions here and shared
// ones such as kRootUsage and FullBuildUsage(). Two tests depart from this: one searches the
// output of a full build for a fragment, the other puts the program on a terminal.
constexpr std::string_view kRootLong = R"(Create a bootable image from a Debian bootc container.

This tool builds bootable disk images from Debian bootc containers using APT
for package management and OSBuild for image generation.

Examples:
  # Build a qcow2 image
  tessellon build registry.tessellon.dev/tessellon/debian-bootc:latest

  # Build multiple image types
  tessellon build --type qcow2 --type ami registry.tessellon.dev/tessellon/debian-bootc:latest

  # Run system diagnostics
  tessellon diagnose

  # Show detailed help
  tessellon build --help

)";

// Ends with the command's own flags: the help test appends kGlobalFlags to get the whole text. The
// raw string starts right after its opening parenthesis and ends with a line feed, so the pieces
// join without an extra blank line.
constexpr std::string_view kDiagnoseHelp = R"(Run comprehensive system diagnostics to check if your system
is ready for building Debian bootc images.

This command checks:
- Required tools (apt-cache, podman, qemu-img, file)
- System resources (disk space, memory)
- File permissions
- Network connectivity
- Container runtime functionality

Usage:
  tessellon diagnose [flags]

Flags:
  -h, --help   help for diagnose
)";

// Filled in during static initialization, before main, so FullVersionText() must not rely on
// namespace-scope objects of other source files that need construction at run time: their order is
// unspecified.
const std::string kFullVersion = FullVersionText();

// The black-box world: no configuration file is in reach of a run.
class ProgramsTest : public BlackBoxTest {
protected:
  // The run with its standard error normalized.
  [[nodiscard]] RunResult Run(std::string_view program, const std::vector<std::string>& args) const {
    RunResult result = RunProgram(program, args);
    // Expected err texts must therefore be written in normalized form, for example with "time=T"
    // where a log line has its time. Standard output is left as it came, so nothing that varies
    // from run to run may stand in an expected out.
    result.err = Normalize(result.err);
    return result;
  }
};

// Rows are filled by position, and out and err have the same type: swapping them compiles and
// shows up only as a failing comparison.
struct Row {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Uses EXPECT and not ASSERT, so one run reports differences in both streams and the status
// together. Only out, err and status are read from the row; the caller has to start the program
// and name the row in its trace.
void check(const RunResult& result, const Row& row) {
  EXPECT_EQ(result.out, row.out);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.status, row.status);
}

TEST_F(ProgramsTest, HelpGoesToStandardOutput) {
  const std::string rootHelp = std::string(kRootLong) + std::string(kRootUsage);
  const Row rows[] = {
      {"no arguments", "tessellon", {}, rootHelp, "", 0},
      {"root --help", "tessellon", {"--help"}, rootHelp, "", 0},
      {"help without a topic", "tessellon", {"help"}, rootHelp, "", 0},
      {"build --help",
       "tessellon",
       {"build", "--help"},
       "Build a bootable image from a Debian bootc container\n\n" + FullBuildUsage(),
       "",
       0},
      {"help diagnose",
       "tessellon",
       {"help", "diagnose"},
       std::string(kDiagnoseHelp) + std::string(kGlobalFlags),
       "",
       0},
      // The minimal root's long text is its short text, without a full stop.
      {"minimal root",
       "tessellon-minimal",
       {},
       "Create a bootable image from a Debian bootc container\n\n" + std::string(kMinimalRootUsage),
       std::string(kStartupWarnings),
       0},
      {"minimal build -h",
       "tessellon-minimal",
       {"build", "-h"},
       "Build a bootable image from a Debian bootc container\n\n" + BuildUsage(),
       std::string(kStartupWarnings),
       0},
      {"unknown help topic",
       "tessellon",
       {"help", "frob"},
       "",
       "Unknown help topic [`frob`]\n" + std::string(kRootUsage),
       0},
      // A C1 control is a terminal command as much as an escape sequence.
      {"unknown help topic with a C1 control",
       "tessellon",
       {"help", "\xc2\x9b"
                "2J"},
       "",
       "Unknown help topic [\"\\u009b2J\"]\n" + std::string(kRootUsage),
       0},
  };
  for (const Row& row : rows) {
    // The trace lasts for one turn of the loop, so a failure reported inside check names the row
    // it belongs to.
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

TEST_F(ProgramsTest, VersionAndConfigurationWarnings) {
  // The full program reports the missing configuration only when verbose or debug is on once all
  // flags are read, wherever they stand. With "-v version --verbose=false" the later value wins
  // and standard error stays empty. The minimal program reports it without any flag.
  const Row rows[] = {
      {"arguments of version are ignored",
       "tessellon",
       {"version", "extra", "words"},
       std::string(kFullVersion),
       "",
       0},
      {"verbose reports the missing configuration",
       "tessellon",
       {"-v", "version"},
       std::string(kFullVersion),
       std::string(kStartupWarnings),
       0},
      {"debug after the command too",
       "tessellon",
       {"version", "--debug"},
       std::string(kFullVersion),
       std::string(kStartupWarnings),
       0},
      {"verbose switched off again",
       "tessellon",
       {"-v", "version", "--verbose=false"},
       std::string(kFullVersion),
       "",
       0},
      {"diagnose flag is not verbose", "tessellon", {"--diagnose", "version"}, std::string(kFullVersion), "", 0},
      {"minimal always reports it",
       "tessellon-minimal",
       {"version"},
       MinimalVersionText(),
       std::string(kStartupWarnings),
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

TEST_F(ProgramsTest, WarningComesBeforeTheParserEcho) {
  // --aptcache takes the next word as its value, so build is left with no reference although a
  // word follows it. That gives the "received 0" error without any build being started.
  const RunResult result = Run("tessellon", {"-v", "build", "--aptcache", dir_ / "cache"});
  // Both texts go to standard error, so comparing the joined string also pins their order. The
  // final message goes to standard output, which is captured apart; its order relative to these
  // lines is not checked.
  EXPECT_EQ(result.err,
            std::string(kStartupWarnings) + "Error: accepts 1 arg(s), received 0\n" + FullBuildUsage() + "\n");
  EXPECT_EQ(result.out, "❌ Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ProgramsTest, FailuresEchoOnErrorAndEndWithTheFinalMessage) {
  // Builds that the parser lets through by mistake keep their cache in the sandbox.
  const std::string cache = dir_ / "cache";
  // The text brings its own blank line in front and one line feed at the end. The rows add another
  // line feed, which gives the blank line after the suggestion.
  const std::string suggestion = "\n\nDid you mean this?\n\tbuild\n";
  // The full program prints its final message on standard output and the parser's echo on standard
  // error; the minimal one leaves standard output empty and ends standard error with a LOG line.
  // An unknown command is echoed with a hint to run --help, the other errors with the usage. The
  // rows with a bad flag still pass one reference, so the argument count cannot be what fails. A
  // bad shorthand is reported by its first character and then the whole word: '\x1b' in -\x1b[2J.
  const Row rows[] = {
      {"misspelt command",
       "tessellon",
       {"buidl"},
       "❌ Error: unknown command \"buidl\" for \"tessellon\"" + suggestion + "\n",
       "Error: unknown command \"buidl\" for \"tessellon\"" + suggestion + "\nRun 'tessellon --help' for usage.\n",
       1},
      {"build without a reference",
       "tessellon",
       {"build", "--aptcache", cache},
       "❌ Error: accepts 1 arg(s), received 0\n",
       "Error: accepts 1 arg(s), received 0\n" + FullBuildUsage() + "\n",
       1},
      {"build with two references",
       "tessellon",
       {"build", "a", "b", "--aptcache", cache},
       "❌ Error: accepts 1 arg(s), received 2\n",
       "Error: accepts 1 arg(s), received 2\n" + FullBuildUsage() + "\n",
       1},
      {"unknown flag",
       "tessellon",
       {"build", "--frob", "ref", "--aptcache", cache},
       "❌ Error: unknown flag: --frob\n",
       "Error: unknown flag: --frob\n" + FullBuildUsage() + "\n",
       1},
      // Nothing the user typed reaches the terminal as a raw control
      // sequence, and a non-ASCII shorthand is named whole.
      {"escape sequence as a flag",
       "tessellon",
       {"build", "--\x1b[2J", "ref", "--aptcache", cache},
       "❌ Error: unknown flag: --\\x1b[2J\n",
       "Error: unknown flag: --\\x1b[2J\n" + FullBuildUsage() + "\n",
       1},
      {"non-ASCII shorthand",
       "tessellon",
       {"build", "-ü", "ref", "--aptcache", cache},
       "❌ Error: unknown shorthand flag: 'ü' in -ü\n",
       "Error: unknown shorthand flag: 'ü' in -ü\n" + FullBuildUsage() + "\n",
       1},
      {"minimal, escape sequence as a shorthand",
       "tessellon-minimal",
       {"build", "-\x1b[2J", "ref", "--aptcache", cache},
       "",
       kStartupWarnings + MinimalBuildFailure("unknown shorthand flag: '\\x1b' in -\\x1b[2J"),
       1},
      {"minimal has no verbose flag",
       "tessellon-minimal",
       {"-v", "version"},
       "",
       kStartupWarnings + Echo("unknown shorthand flag: 'v' in -v", kMinimalRootUsage) +
           "LOG Error: unknown shorthand flag: 'v' in -v\n",
       1},
      {"minimal build without a reference",
       "tessellon-minimal",
       {"build", "--aptcache", cache},
       "",
       kStartupWarnings + MinimalBuildFailure("accepts 1 arg(s), received 0"),
       1},
      {"minimal misspelt command",
       "tessellon-minimal",
       {"verison"},
       "",
       std::string(kStartupWarnings) +
           "Error: unknown command \"verison\" for \"tessellon\"\n\nDid you mean this?\n\tversion\n\n"
           "Run 'tessellon --help' for usage.\n"
           "LOG Error: unknown command \"verison\" for \"tessellon\"\n\nDid you mean this?\n\tversion\n",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

// What the full program prints for an input check that failed with
// `message` and `suggestions`: the result, then the error's rendering.
std::string rejected(const std::string& message, const std::vector<std::string>& suggestions) {
  // The message is inserted as it is, so callers pass it with control characters already escaped.
  // The order of the suggestions counts, since the whole output is compared.
  std::string out = "❌ " + message + "\n💡 Suggestions:\n";
  for (const std::string& suggestion : suggestions) out += "   • " + suggestion + "\n";
  // The message comes a second time here, but the check's own suggestions do not: the context,
  // suggestion and help lines are the same for every failed check.
  return out + "❌ Validation Error: " + message +
         "\n"
         "   Context: Input validation failed\n"
         "   💡 Suggestion: Check your command line arguments and configuration values\n"
         "   📖 Help: https://docs.tessellon.dev/tessellon/docs/validation\n";
}

// A user's words that reach the terminal, on either stream, show their
// control characters (C0, DEL, C1) and broken UTF-8 escaped; the rest of
// every line is as for any other word.
TEST_F(ProgramsTest, FullProgramEchoesTheUsersWordsEscaped) {
  // The path exists but is a regular file, which makes the --aptcache row fail the directory
  // check. The byte ff can never occur in valid UTF-8, so it is shown as \xff.
  WriteFile(dir_ / "c\xff", "");
  const std::vector<std::string> typeHints = {
      "Supported image types: qcow2, ami, vmdk, raw, debian-installer, calamares",
      "Check spelling and case sensitivity"};
  // The words in extra are typed raw, while message holds the escaped form expected on both
  // streams. The number of words in extra matters: a single word is taken to be the image
  // reference itself.
  struct Check {
    const char* name;
    std::vector<std::string> extra;
    std::string message;
    std::vector<std::string> suggestions;
  };
  const Check rows[] = {
      {"escape sequence in --type", {"--type", "x\x1b[2Jy"}, "Invalid image types: x\\x1b[2Jy", typeHints},
      {"line feed in --type, beside a plain one",
       {"--type", "a\nb", "--type", "iso"},
       "Invalid image types: a\\nb, iso",
       typeHints},
      {"title sequence in --target-arch",
       {"--target-arch", "x\x1b]0;owned\x07"},
       "Unsupported architecture: x\\x1b]0;owned\\a",
       {"Supported architectures: amd64, arm64, armhf, ppc64el, s390x", "Use --target-arch amd64 for x86_64 systems"}},
      {"C1 control and delete in --rootfs",
       {"--rootfs", "\xc2\x9b"
                    "2J\x7f"},
       "Unsupported root filesystem type: \\u009b2J\\x7f",
       {"Supported filesystem types: ext4, xfs, btrfs", "Leave empty to use default (ext4)"}},
      {"escape sequence in --config",
       {"--config", dir_ / "x\x1b[2J.yaml"},
       "Configuration file not found: " + (dir_ / "x\\x1b[2J.yaml"),
       {"Check the file path is correct", "Create a configuration file at the specified path",
        "Leave empty to use default configuration"}},
      {"broken UTF-8 in --aptcache",
       {"--aptcache", dir_ / "c\xff"},
       "APT cache path is not a directory: " + (dir_ / "c\\xff"),
       {"Specify a directory path, not a file", "Check the path exists and is a directory"}},
      // The check names no character of the reference, so none is shown.
      {"escape sequence in the reference",
       {"registry\x1b[2J.example/ns/image:1"},
       "Image reference contains invalid characters",
       {"Use only alphanumeric characters, dots, underscores, slashes, hyphens, and colons",
        "Example: registry.tessellon.dev/tessellon/debian-bootc:latest"}},
  };
  for (const Check& row : rows) {
    SCOPED_TRACE(row.name);
    // The defaults come first, so that a --config or --aptcache in the row's own words follows
    // them and replaces their value.
    std::vector<std::string> args = {"build", "--aptcache", dir_ / "cache", "--config", dir_ / "registry.yaml"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    // build takes exactly one reference. Rows with flags have two or four extra words and get this
    // one appended; the last row has one word, its own reference. A flag written as one word, such
    // as --type=x, would be mistaken for a reference, and the run would end with "received 0".
    if (row.extra.size() != 1) args.emplace_back("example/image:1");
    check(Run("tessellon", args),
          {row.name, "tessellon", args, rejected(row.message, row.suggestions), FullBuildFailure(row.message), 1});
  }
}

TEST_F(ProgramsTest, UsersWordsInAnnouncementsAndErrorsAreEscaped) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // The start-up configuration's names are shown too.
  std::string startup = kValidConfig;
  const std::string plain = "namespace: tessellon\n";
  // The inserted text holds a backslash and an e, which YAML turns into the escape byte inside
  // double quotes, so the program loads a name with a real control character. Should kValidConfig
  // lose the namespace line, find returns npos and replace throws, so the test cannot go on with
  // an unchanged configuration.
  startup.replace(startup.find(plain), plain.size(), "namespace: \"ten\\e[2Jant\"\n");
  // This is the start-up configuration, separate from the registry.yaml named by --config below.
  // With it in place the start-up warnings do not appear, so no row expects kStartupWarnings.
  WriteFile(dir_ / "work/registry.yaml", startup);
  // The raw reference is only for the minimal program, which accepts it. The full program rejects
  // such characters, as the test above shows, so its row uses image_.Ref().
  const std::string ref = "registry\x1b[2J.example/ns/" + image_.Element();
  const std::string shownRef = "registry\\x1b[2J.example/ns/" + image_.Element();
  const std::string config = dir_ / "registry.yaml";
  const std::string cache = dir_ / "cache";
  const std::string missing = dir_ / "x\x1b[2J.yaml";
  const std::string shownMissing = dir_ / "x\\x1b[2J.yaml";
  // These lines come from the start-up configuration and are printed before the --config file is
  // loaded. Rows that fail later, even on a missing --config file, still expect them.
  const std::string announced = "Building image from: " + shownRef +
                                "\n"
                                "Using configuration from: example\n"
                                "Registry: registry.tessellon.dev/ten\\x1b[2Jant\n";
  const std::string success = "Manifest generated successfully: ./output/manifest.json\n"
                              "This is a basic implementation with APT integration.\n"
                              "Full OSBuild integration will be implemented in subsequent phases.\n";
  // The path occurs twice, once from the loader and once from the failed open, and both places
  // must be escaped.
  const std::string configFailure = "cannot generate manifest: cannot load configuration: failed to read config file " +
                                    shownMissing + ": open " + shownMissing + ": no such file or directory";
  // An unknown --type only causes a warning in the minimal program, and the build still ends with
  // status 0. Inside the quoted msg value the word keeps a single backslash, \x1b: escaping it a
  // second time on the way through the logger would fail the row.
  const Row rows[] = {
      {"minimal, reference and configuration names",
       "tessellon-minimal",
       {"build", ref, "--aptcache", cache, "--config", config},
       announced + success,
       kDefaultsWarning,
       0},
      {"minimal, escape sequence in --type",
       "tessellon-minimal",
       {"build", ref, "--aptcache", cache, "--config", config, "--type", "x\x1b[2Jy"},
       announced + success,
       "time=T level=warning msg=\"Could not load package definitions for x\\x1b[2Jy, using defaults\"\n",
       0},
      {"minimal, escape sequence in --config",
       "tessellon-minimal",
       {"build", ref, "--aptcache", cache, "--config", missing},
       announced,
       MinimalBuildFailure(configFailure),
       1},
      {"minimal, escape sequence in --target-arch",
       "tessellon-minimal",
       {"build", ref, "--aptcache", cache, "--config", config, "--target-arch", "x\x1b[2Jy"},
       announced,
       MinimalBuildFailure("cannot generate manifest: cannot create solver: invalid architecture \"x\\x1b[2Jy\": "
                           "double quotes, \"[\", \"]\", \"#\", white space and control characters are not allowed"),
       1},
      {"full, configuration names in the information lines",
       "tessellon",
       {"-v", "build", image_.Ref(), "--aptcache", cache, "--config", config, "--rootfs", "ext4"},
       "",
       kDefaultsWarning,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult run = Run(row.program, row.args);
    // The empty out of the full program's row is a filler and is never compared. The output is
    // searched for one unbroken block instead, so the lines must follow each other directly;
    // standard error and status are compared as in check.
    if (row.program == "tessellon") {
      // Only the information lines of the configuration step matter here.
      EXPECT_NE(run.out.find("🔄 Starting: Configuration loading\n"
                             "ℹ️  Building image from: " +
                             image_.Ref() +
                             "\n"
                             "ℹ️  Using configuration from: example\n"
                             "ℹ️  Registry: registry.tessellon.dev/ten\\x1b[2Jant\n"
                             "✅ Completed: Configuration loading"),
                std::string::npos)
          << run.out;
      EXPECT_EQ(run.err, row.err);
      EXPECT_EQ(run.status, row.status);
    } else {
      check(run, row);
    }
  }
}

// On a terminal the levelled logger writes its own form, not the quoted
// key=value one: there too a user's word shows its controls escaped. script(1)
// gives the program's standard error a terminal; the arguments reach the
// command it runs through the environment, unquoted.
TEST_F(ProgramsTest, TerminalLogLineEscapesTheUsersWords) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  if (!Exists("/usr/bin/script")) GTEST_SKIP() << "/usr/bin/script is not installed";
  // Each word goes into a variable A1, A2 and so on, and cmd grows to exec "$A1" "$A2" with the
  // dollar signs kept for the shell that script starts. That shell expands them inside quotes, so
  // brackets or spaces in a word are not interpreted. The order of the redirections matters: 2>&1
  // first ties standard error to the terminal, then standard output is dropped; the other way
  // round both would be lost.
  const std::string wrapper = "n=0\n"
                              "for a in \"$@\"; do n=$((n+1)); export \"A$n=$a\"; done\n"
                              "cmd=exec; i=1\n"
                              "while [ \"$i\" -le \"$n\" ]; do cmd=\"$cmd \\\"\\$A$i\\\"\"; i=$((i+1)); done\n"
                              "exec /usr/bin/script -qec \"$cmd 2>&1 >/dev/null\" /dev/null </dev/null\n";
  const RunResult run = Wrapped(wrapper, "tessellon-minimal", BuildArgs({"--type", "x\x1b[2Jy"}));
  // The -e option of script hands on the program's exit status; without it this would not test the
  // program.
  EXPECT_EQ(run.status, 0);
  // What the program wrote to standard error arrives in run.out, because script copies its
  // terminal to its own standard output.
  std::string shown = EditLines(run.out, [](std::string& line) {
    // The terminal turns each line feed into carriage return and line feed. Erasing the last but
    // one character makes "ab\r\n" into "ab\n".
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
    // The whole seconds since the start are the run's own.
    const std::size_t seconds = line.find("\x1b[0m[");
    if (seconds != std::string::npos) line.replace(seconds + 5, 4, "SSSS");
  });
  // The expected text holds both kinds of escape: \x1b around WARN is the real byte of the
  // logger's colours, while \\x1b in the user's word is a visible backslash and letters.
  EXPECT_EQ(Normalize(shown), std::string(kStartupWarnings) +
                                  "\x1b[33mWARN\x1b[0m[SSSS] Could not load package definitions for x\\x1b[2Jy, using "
                                  "defaults\n");
}

TEST_F(ProgramsTest, CompletionCommandWritesScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    const RunResult result = Run("tessellon", {"completion", shell});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Only the call back into the program through __complete is looked for, so the rest of each
    // script may change freely. The spaces on both sides make it match as a separate word.
    EXPECT_NE(result.out.find(" __complete "), std::string::npos);
  }
  // Asks for completions the way a shell script would. Of the supported architectures only s390x
  // begins with "s", so it is the one candidate, followed by the :nofiles line.
  const RunResult request = Run("tessellon", {"__complete", "build", "--target-arch", "s"});
  EXPECT_EQ(request.out, "s390x\n:nofiles\n");
  EXPECT_EQ(request.err, "");
  EXPECT_EQ(request.status, 0);
}

} // namespace
} // namespace tessellon::testing
