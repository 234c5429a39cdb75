// Black-box runs of both programs: start-up, the command tree, help, the
// parser's error echo and the final error message.

#include "black_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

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

const std::string kFullVersion = FullVersionText();

// The black-box world: no configuration file is in reach of a run.
class ProgramsTest : public BlackBoxTest {
protected:
  // The run with its standard error normalized.
  [[nodiscard]] RunResult Run(std::string_view program, const std::vector<std::string>& args) const {
    RunResult result = RunProgram(program, args);
    result.err = Normalize(result.err);
    return result;
  }
};

struct Row {
  const char* name;
  std::string program;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    check(Run(row.program, row.args), row);
  }
}

TEST_F(ProgramsTest, VersionAndConfigurationWarnings) {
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
  const RunResult result = Run("tessellon", {"-v", "build", "--aptcache", dir_ / "cache"});
  EXPECT_EQ(result.err,
            std::string(kStartupWarnings) + "Error: accepts 1 arg(s), received 0\n" + FullBuildUsage() + "\n");
  EXPECT_EQ(result.out, "❌ Error: accepts 1 arg(s), received 0\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ProgramsTest, FailuresEchoOnErrorAndEndWithTheFinalMessage) {
  // Builds that the parser lets through by mistake keep their cache in the sandbox.
  const std::string cache = dir_ / "cache";
  const std::string suggestion = "\n\nDid you mean this?\n\tbuild\n";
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

TEST_F(ProgramsTest, CompletionCommandWritesScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    const RunResult result = Run("tessellon", {"completion", shell});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(" __complete "), std::string::npos);
  }
  const RunResult request = Run("tessellon", {"__complete", "build", "--target-arch", "s"});
  EXPECT_EQ(request.out, "s390x\n:nofiles\n");
  EXPECT_EQ(request.err, "");
  EXPECT_EQ(request.status, 0);
}

} // namespace
} // namespace tessellon::testing
