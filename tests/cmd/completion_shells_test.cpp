// The generated completion scripts, loaded into real shells that complete
// partly typed command lines through the built program.

#include "base/process.h"
#include "black_box.h"
#include "cli/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

using Lines = std::vector<std::string>;

// A final newline adds no extra entry: "a\nb\n" gives {"a", "b"}. Empty text gives no lines at
// all, while a lone "\n" gives one empty line, and that difference matters to the image reference
// row of the Bash test.
Lines splitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Takes its argument by value, so the caller's lines keep their order. The tests compare sets of
// candidates and not the order a shell lists them in.
Lines sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Feeds COMP_LINE and friends to the function the script registered, as
// readline would, and prints COMPREPLY one entry per line.
constexpr std::string_view kBashDriver = R"(
source "$1" || exit 1
COMP_LINE="$2"
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
registration=$(complete -p tessellon) || exit 1
fn=${registration#*-F }
fn=${fn%% *}
COMPREPLY=()
"$fn" tessellon "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// The completion system's functions replaced by stubs that print what the
// script hands them.
constexpr std::string_view kZshDriver = R"(
compdef() { print -r -- "compdef $*" > /dev/null }
_describe() { local name=${@[-1]}; print -rl -- "${(@P)name}" }
_files() { print -r -- "_files $* PREFIX=$PREFIX" }
compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=} }
source "$1" || exit 1
words=(${(z)2})
[[ $2 == *' ' ]] && words+=('')
CURRENT=${#words}
PREFIX=${words[CURRENT]}
_tessellon
)";

// The black-box world with the built program first on PATH before the
// system's folders, where the shells find what their scripts call, and a
// working directory with one file and one directory for file-name completion.
class CompletionShellsTest : public BlackBoxTest {
protected:
  // For a program at /b/tessellon, path_ becomes "/b:/usr/bin:/bin". The cut is made at the last
  // slash, so ProgramPath has to give a path with a folder in it.
  void SetUp() override {
    BlackBoxTest::SetUp();
    const std::string program = ProgramPath("tessellon");
    path_ = program.substr(0, program.rfind('/')) + ":/usr/bin:/bin";
    // These two entries are what the file-name rows expect back: "reg" must match only
    // registry.yaml, and a completion limited to directories must offer only sub. Another entry in
    // work would change the expected candidates. The file keep is there just so that sub exists.
    WriteFile(dir_ / "work/registry.yaml", "active_registry: x\n");
    WriteFile(dir_ / "work/sub/keep", "");
  }

  // The shell's path, or "" when it is not installed.
  static std::string Shell(std::string_view name) {
    // Looks in the system's folders only, the same ones SetUp puts last on path_. Callers test for
    // the empty string and skip, so a machine without the shell does not fail.
    auto found = LookPath(name, "/usr/bin:/bin");
    return found ? *found : std::string();
  }

  // Hides the free function of the same name, hence the qualified call. The shell gets path_ as
  // its PATH, because the loaded script calls tessellon by name while it completes.
  [[nodiscard]] RunResult Run(const std::string& program, const std::vector<std::string>& args) const {
    return testing::Run(program, args, Options(path_));
  }

  // The script `tessellon completion SHELL [flags]` writes, saved to a file.
  std::string Script(const std::vector<std::string>& args) {
    // args[0] must be present: it names the shell and also the saved file. {"bash",
    // "--no-descriptions"} runs "tessellon completion bash --no-descriptions" and writes
    // scripts/bash.script. A second call for the same shell overwrites the first file, so the
    // tests ask for the plain script only after their rows have run.
    std::vector<std::string> words{"completion"};
    words.insert(words.end(), args.begin(), args.end());
    const RunResult result = RunProgram("tessellon", words, path_);
    // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string file = dir_ / ("scripts/" + args[0] + ".script");
    WriteFile(file, result.out);
    return file;
  }

  // Set in SetUp, and used as PATH both for the shells and for the program run that writes the
  // script.
  std::string path_;
};

// One command line and what the shell should offer for it. Only the shell's output gets sorted
// before the comparison, so candidates must be written in byte order already.
struct Row {
  const char* name;
  std::string line;
  Lines candidates; // sorted
};

TEST_F(CompletionShellsTest, Bash) {
  const std::string bash = Shell("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  const std::string script = Script({"bash"});
  // A trailing space matters: for "tessellon build --type " the driver appends an empty word, so
  // COMP_CWORD is 3, the current word is "" and the previous one is "--type". Without the space,
  // "--ty" itself is the word being completed. Descriptions show up only where several commands
  // are offered; the single match for "b" is the bare "build".
  const Row rows[] = {
      {"command name", "tessellon b", {"build"}},
      {"flag name", "tessellon build --ty", {"--type"}},
      {"image types", "tessellon build --type ", {"ami", "calamares", "debian-installer", "qcow2", "raw", "vmdk"}},
      // Bash breaks the word at "=", so only the value is replaced.
      {"value after equals", "tessellon build --type=q", {"qcow2"}},
      {"root flag before the command", "tessellon -v build --target-arch a", {"amd64", "arm64", "armhf"}},
      {"several commands show what they do",
       "tessellon ",
       {"build       (Build a bootable image from a Debian bootc container)",
        "completion  (Generate the autocompletion script for the specified shell)",
        "diagnose    (Run system diagnostics to check prerequisites)", "help        (Help about any command)",
        "version     (Show version information)"}},
      {"configuration file", "tessellon build --config reg", {"registry.yaml"}},
      {"cache directory", "tessellon build --aptcache ", {"sub"}},
      {"image reference", "tessellon build ", {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // After -c and its text, bash takes the next argument as $0. The word "bash" fills that place
    // so that the script lands in $1 and the command line in $2.
    const RunResult result =
        Run(bash, {"--norc", "--noprofile", "-c", std::string(kBashDriver), "bash", script, row.line});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The driver's printf prints one newline even when COMPREPLY is empty. The image reference row
    // therefore expects {""}, which stands for no candidates, and not an empty list.
    EXPECT_EQ(sorted(splitLines(result.out)), row.candidates);
  }

  // Several candidates at once would carry descriptions in brackets with the default script, as in
  // the "several commands" row, so four bare names show that the flag took effect.
  const std::string plain = Script({"bash", "--no-descriptions"});
  const RunResult result =
      Run(bash, {"--norc", "--noprofile", "-c", std::string(kBashDriver), "bash", plain, "tessellon completion "});
  EXPECT_EQ(sorted(splitLines(result.out)), (Lines{"bash", "fish", "powershell", "zsh"}));
}

TEST_F(CompletionShellsTest, BashWithBashCompletionLoaded) {
  const std::string bash = Shell("bash");
  const std::string library = "/usr/share/bash-completion/bash_completion";
  if (bash.empty() || !Exists(library)) GTEST_SKIP() << "bash or bash-completion is not installed";
  const std::string script = Script({"bash"});
  // The library is sourced first, so its functions are already defined when the completion script
  // loads. It is sourced without arguments, which leaves $1 and $2 for the driver below it.
  const std::string driver = "source " + library + "\n" + std::string(kBashDriver);
  const RunResult result = Run(bash, {"--norc", "--noprofile", "-c", driver, "bash", script, "tessellon build --ty"});
  EXPECT_EQ(result.out, "--type\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(CompletionShellsTest, Fish) {
  const std::string fish = Shell("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  const std::string script = Script({"fish"});
  // Fish prints a candidate and its description with a tab between them. For a flag written with
  // "=" it offers the whole word, "--rootfs=xfs", where bash offers the value alone.
  const Row rows[] = {
      {"command name", "tessellon b", {"build\tBuild a bootable image from a Debian bootc container"}},
      {"flag name", "tessellon build --ty", {"--type\tImage types to build"}},
      {"image types", "tessellon build --type ", {"ami", "calamares", "debian-installer", "qcow2", "raw", "vmdk"}},
      {"value after equals", "tessellon build --rootfs=x", {"--rootfs=xfs"}},
      {"configuration file", "tessellon build --config reg", {"registry.yaml"}},
      {"cache directory", "tessellon build --aptcache s", {"sub/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Unlike bash and zsh, fish puts the first argument after the command text straight into
    // $argv[1], so no filler word is passed. The "and" keeps complete from running when the script
    // fails to load.
    const RunResult result =
        Run(fish, {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]", script, row.line});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    Lines candidates = splitLines(result.out);
    // File candidates carry fish's own description after a tab.
    if (row.line.find("--config") != std::string::npos || row.line.find("--aptcache") != std::string::npos) {
      // A candidate without a tab stays whole, because find then returns npos and substr takes
      // everything.
      for (auto& candidate : candidates) candidate = candidate.substr(0, candidate.find('\t'));
    }
    EXPECT_EQ(sorted(candidates), row.candidates);
  }

  const std::string plain = Script({"fish", "--no-descriptions"});
  const RunResult result =
      Run(fish, {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]", plain, "tessellon b"});
  EXPECT_EQ(result.out, "build\n");
}

TEST_F(CompletionShellsTest, Zsh) {
  const std::string zsh = Shell("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  const std::string script = Script({"zsh"});
  // With -n zsh parses the script without running it, so a syntax error is reported by itself
  // before the rows run.
  const RunResult syntax = Run(zsh, {"-n", script});
  EXPECT_EQ(syntax.err, "");
  EXPECT_EQ(syntax.status, 0);

  // The expected lines are what the stubs print, not what a user would see. "_files  PREFIX=reg"
  // has two spaces because _files was called without arguments; "-/" is the argument that limits
  // it to directories. For "--config=reg" the compset stub cuts the prefix through the "=",
  // leaving "reg".
  const Row rows[] = {
      {"command name", "tessellon b", {"build:Build a bootable image from a Debian bootc container"}},
      {"flag name", "tessellon build --ty", {"--type:Image types to build"}},
      {"image types", "tessellon build --type ", {"ami", "calamares", "debian-installer", "qcow2", "raw", "vmdk"}},
      {"value after equals", "tessellon build --rootfs=b", {"--rootfs=btrfs"}},
      {"configuration file", "tessellon build --config reg", {"_files  PREFIX=reg"}},
      {"configuration file after equals", "tessellon build --config=reg", {"_files  PREFIX=reg"}},
      {"cache directory", "tessellon build --aptcache ", {"_files -/ PREFIX="}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With -f zsh reads no start-up files of the user, and the second "zsh" fills $0 as in the
    // bash test.
    const RunResult result = Run(zsh, {"-f", "-c", std::string(kZshDriver), "zsh", script, row.line});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sorted(splitLines(result.out)), row.candidates);
  }
}

// A program of another name gets scripts that load and register a function
// that exists, whatever else its name holds besides letters and digits.
TEST_F(CompletionShellsTest, OtherProgramNamesGiveValidFunctionNames) {
  // Each driver loads the script in $1 for the program $2 and fails unless
  // the function it registers is defined.
  const std::string bashDriver = "source \"$1\" || exit 1\n"
                                 "registration=$(complete -p -- \"$2\") || exit 1\n"
                                 "fn=${registration#*-F }\n"
                                 "declare -F -- \"${fn%% *}\" >/dev/null\n";
  // compdef has to be defined before the script is sourced, since the script registers its
  // function while loading. The stub keeps the first argument, and the last line's status, which
  // becomes the shell's, tells whether a function of that name exists.
  const std::string zshDriver = "compdef() { registered=$1 }\n"
                                "source \"$1\" || exit 1\n"
                                "[[ $(whence -w -- \"$registered\") == *': function' ]]\n";
  // Takes the function's name out of the parentheses in the listed completion; if nothing matches,
  // string match fails and the driver exits with 1.
  const std::string fishDriver = R"fish(source $argv[1]; or exit 1
set -l fn (complete -c $argv[2] | string match -r -g -- '\(([^)]+)\)'); or exit 1
functions -q -- $fn
)fish";
  struct ShellRow {
    const char* shell;
    std::vector<std::string> args; // before the driver's own arguments
    std::string script;            // of the program "NAME"
  };
  // The generators are called directly here, because the built program only writes scripts for its
  // own name.
  const auto bash = [](const std::string& name) {
    return cli::BashCompletionScript(name, "__complete", cli::Descriptions::kShown);
  };
  const auto zsh = [](const std::string& name) { return cli::ZshCompletionScript(name, "__complete"); };
  const auto fish = [](const std::string& name) { return cli::FishCompletionScript(name, "__complete"); };
  // Between them the names hold "-", ".", "=" and "/", none of which is a letter or a digit.
  for (const std::string name : {"my-tool.v2", "tool=x", "dir/tool"}) {
    const ShellRow rows[] = {
        {"bash", {"--norc", "--noprofile", "-c", bashDriver, "bash"}, bash(name)},
        {"zsh", {"-f", "-c", zshDriver, "zsh"}, zsh(name)},
        {"fish", {"--no-config", "-c", fishDriver}, fish(name)},
    };
    for (const ShellRow& row : rows) {
      SCOPED_TRACE(std::string(row.shell) + " for " + name);
      const std::string shell = Shell(row.shell);
      // GTEST_SKIP would leave the whole test and drop the remaining shells, so a missing one is
      // just passed over.
      if (shell.empty()) continue; // not installed here
      // Named after the shell and not the program, as "dir/tool" would turn into an extra folder
      // in the path.
      const std::string script = dir_ / (std::string(row.shell) + ".script");
      WriteFile(script, row.script);
      std::vector<std::string> args = row.args;
      // Appended last, these become $1 and $2 in bash and zsh, and $argv[1] and $argv[2] in fish.
      args.insert(args.end(), {script, name});
      const RunResult result = Run(shell, args);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
    }
  }
}

} // namespace
} // namespace tessellon::testing
