// The command-line layer through a tree shaped like the full program's:
// help and usage texts, parser errors, flag parsing, pre-parsing and the
// completion requests.

#include "build_flags.h"
#include "cli/command.h"
#include "usage.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessellon::cli {
namespace {

using Words = std::vector<std::string>;
using testing::kRootUsage;

// The help of `build` in a tree shaped like the full program's.
const std::string kBuildHelp = "Build a bootable image from a Debian bootc container\n\n" + testing::FullBuildUsage();
// The same usage block without the short text in front. A failing `build` echoes it with one more
// line feed, while its help prints kBuildHelp as it stands.
const std::string kBuildUsage = testing::FullBuildUsage();

// The global flags block of every help in that tree.
const std::string kGlobalFlags = "Global Flags:\n"
                                 "  -d, --debug      Enable debug output (includes verbose)\n"
                                 "      --diagnose   Run system diagnostics before operations\n"
                                 "  -v, --verbose    Enable verbose output\n";
// The help of `completion`, a command with subcommands and no run action.
const std::string kCompletionHelp =
    "Write a completion script for tessellon to standard output, for the shell named by the\n"
    "subcommand. Each subcommand's help tells how to load the script.\n\n"
    "Usage:\n  tessellon completion [command]\n\nAvailable Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  powershell  Generate the autocompletion script for powershell\n"
    "  zsh         Generate the autocompletion script for zsh\n\n"
    "Flags:\n  -h, --help   help for completion\n\n" +
    kGlobalFlags + "\nUse \"tessellon completion [command] --help\" for more information about a command.\n";

// What one Execute printed and returned.
struct Outcome {
  // Text written to the first stream handed to Execute, which takes help, completion output and
  // what a run action prints.
  std::string out;
  // Text written to the second stream: the "Error: ..." echo with its usage or hint, and the
  // answer to an unknown help topic.
  std::string err;
  std::string error; // the returned error's message, "" for none
};

// A tree shaped like the full program's, with its build flags, whose run
// actions record what they were given.
class CommandTest : public ::testing::Test {
protected:
  // googletest constructs a fixture for each test, so each test gets its own tree. Within one test
  // the tree and its bound cells live on from one Execute to the next, which is what the tests of
  // defaults and of completion requests rely on.
  CommandTest() {
    // The long text ends in blanks and line feeds on purpose: RootWithoutCommandPrintsItsHelp
    // expects the help to drop them and to leave one blank line before the usage.
    root_ = std::make_unique<Command>("tessellon", "Create a bootable image from a Debian bootc container",
                                      "Create a bootable image.\n\nLong text with trailing blanks.  \n\n");
    // A persistent flag of the root is also accepted by its subcommands, so `-v build ref` and
    // `build ref --verbose` both end in this cell.
    root_->PersistentFlags().BoolVar(&verbose_, "verbose", 'v', false, "Enable verbose output");
    root_->PersistentFlags().BoolVar(&debug_, "debug", 'd', false, "Enable debug output (includes verbose)");
    // The '\0' means no shorthand, so the help lists the flag by its long name alone. No cell is
    // bound either; the action of `build` reads the value by name.
    root_->PersistentFlags().Bool("diagnose", '\0', false, "Run system diagnostics before operations");

    // The first word of the use line is the command's name; the rest shows up in the usage. The
    // tests therefore find ran_ to be "build", not "build IMAGE_NAME".
    auto build = std::make_unique<Command>("build IMAGE_NAME", "Build a bootable image from a Debian bootc container");
    // The action captures the fixture and looks flags up only when it runs. That is why it can be
    // set before RegisterBuildFlags has added "type" and "config".
    build->SetArgs(ExactArgs(1)).SetRun([this](const Command& cmd, const Words& args) {
      ran_ = cmd.Name();
      ranArgs_ = args;
      // The lookups are dereferenced unchecked, so each name and type must match its registration:
      // "type" is a string array, "config" a string.
      types_ = *cmd.Flags().GetStringArray("type");
      config_ = *cmd.Flags().GetString("config");
      // A copy of what the action saw during the run. The cell itself goes back to its default at
      // the next Execute that does not give the flag.
      verboseSeen_ = verbose_;
      // The flag belongs to the root, yet it is reached through the flags of the subcommand that
      // runs.
      diagnoseSeen_ = *cmd.Flags().GetBool("diagnose");
      // Empty unless a test has set it, so by default the run succeeds.
      return runError_;
    });
    // The programs' own table of build flags, so the help and completions
    // below are those of the real build command.
    app::RegisterBuildFlags(build->Flags());

    // Of the three commands added here this one alone has a long text. The help of `build` and
    // `version` falls back to the short one.
    auto diagnose = std::make_unique<Command>("diagnose", "Run system diagnostics to check prerequisites",
                                              "Run comprehensive system diagnostics.");
    diagnose->SetArgs(ArbitraryArgs()).SetRun([this](const Command& cmd, const Words& args) {
      ran_ = cmd.Name();
      ranArgs_ = args;
      return Error();
    });
    auto version = std::make_unique<Command>("version", "Show version information");
    // No argument rule is set here, and RunActionsWriteToTheExecuteStreams shows the consequence:
    // `version extra words` runs and receives both words.
    version->SetRun([this](const Command& cmd, const Words& args) {
      ran_ = cmd.Name();
      ranArgs_ = args;
      // Out() leads to the stream given to Execute, so this text lands in Outcome::out and not on
      // the process's standard output.
      cmd.Out() << "version text\n";
      return Error();
    });
    // The tree takes ownership, so each command must be fully set up before it is moved in. `help`
    // and `completion` are not added here, though the expected listings name them: the command
    // layer supplies them itself.
    root_->AddCommand(std::move(build));
    root_->AddCommand(std::move(diagnose));
    root_->AddCommand(std::move(version));
  }

  // Clears the two records that tell whether an action ran, so an empty ran_ afterwards means that
  // none did in this call. The other records and runError_ keep their values, and a test that runs
  // several commands must allow for that.
  Outcome Execute(const Words& args) {
    ran_.clear();
    ranArgs_.clear();
    std::ostringstream out;
    std::ostringstream err;
    const Error error = root_->Execute(args, out, err);
    return Outcome{out.str(), err.str(), error.Message()};
  }

  // The candidates the hidden request command prints for a command line.
  std::string Complete(Words words) {
    // The request command must be the first word; what follows is the command line as typed so
    // far, its last word being the one to complete. An empty list thus becomes a request without
    // any text.
    words.insert(words.begin(), "__complete");
    const Outcome outcome = Execute(words);
    // These checks do not stop the test: a failure is recorded and the output is still returned,
    // so the caller compares it as well.
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ran_, "") << "a completion request ran a command";
    return outcome.out;
  }

  // Owns every command of the tree. The run actions point back into this fixture, so the tree must
  // not be run once the fixture is gone.
  std::unique_ptr<Command> root_;
  // Bound to --verbose: a real parse writes it, while PreParse and completion requests have to
  // leave it alone.
  bool verbose_ = false;
  bool debug_ = false;
  // What the action of `build` returns; set it before Execute to make the run fail.
  Error runError_;
  // Name of the command whose action ran, "" when none did.
  std::string ran_;
  Words ranArgs_;
  // This and the fields below are filled by the action of `build`. If that action is not reached,
  // they still hold what the last run left.
  Words types_;
  std::string config_;
  bool verboseSeen_ = false;
  bool diagnoseSeen_ = false;
};

// A help request wins over the argument rule and over running: `build -h a b` has two arguments
// where one is allowed, and still prints help without an error.
TEST_F(CommandTest, HelpOfBuildIsExact) {
  for (const Words& args : {Words{"build", "--help"}, Words{"build", "-h", "a", "b"}, Words{"help", "build"},
                            Words{"-v", "build", "--type", "x", "--help"}}) {
    // Each row has at least two words, so index 1 exists.
    SCOPED_TRACE(args[1]);
    const Outcome outcome = Execute(args);
    EXPECT_EQ(outcome.out, kBuildHelp);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ran_, "");
  }
}

// A command line that names no command is not an error: help goes to the output stream, even when
// a flag such as `-v` was given.
TEST_F(CommandTest, RootWithoutCommandPrintsItsHelp) {
  const std::string expected =
      "Create a bootable image.\n\nLong text with trailing blanks.\n\n" + std::string(kRootUsage);
  for (const Words& args : {Words{}, Words{"--help"}, Words{"-v"}, Words{"help"}}) {
    // The first row is empty and has no word to show.
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    const Outcome outcome = Execute(args);
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.error, "");
  }
}

TEST_F(CommandTest, HelpOfOtherCommands) {
  struct Row {
    const char* name;
    Words args;
    std::string out;
  };
  // The `completion` row asks for no help: a command without a run action answers with its help
  // and returns no error.
  const Row rows[] = {
      {"short text stands in for a missing long text",
       {"version", "--help"},
       "Show version information\n\nUsage:\n  tessellon version [flags]\n\nFlags:\n"
       "  -h, --help   help for version\n\n" +
           kGlobalFlags},
      {"help names a command",
       {"help", "diagnose"},
       "Run comprehensive system diagnostics.\n\nUsage:\n  tessellon diagnose [flags]\n\nFlags:\n"
       "  -h, --help   help for diagnose\n\n" +
           kGlobalFlags},
      {"a command with subcommands but no run action", {"completion"}, kCompletionHelp},
      {"the help command itself",
       {"help", "help"},
       "Help provides help for any command in the application.\n"
       "Simply type tessellon help [path to command] for full details.\n\n"
       "Usage:\n  tessellon help [command] [flags]\n\nFlags:\n  -h, --help   help for help\n\n" +
           kGlobalFlags},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Execute(row.args);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.error, "");
  }
}

TEST_F(CommandTest, CompletionScriptHelpListsItsFlag) {
  const Outcome outcome = Execute({"completion", "fish", "--help"});
  // Only the part from the usage line to the global flags is compared, so the script instructions
  // above it may change freely. The longer --no-descriptions widens the column, which is why the
  // --help line is padded further than in the other helps.
  EXPECT_NE(outcome.out.find("Usage:\n  tessellon completion fish [flags]\n\nFlags:\n"
                             "  -h, --help              help for fish\n"
                             "      --no-descriptions   disable completion descriptions\n\nGlobal Flags:\n"),
            std::string::npos)
      << outcome.out;
}

// The topic's words stand between backquotes; a word that cannot is quoted.
TEST_F(CommandTest, UnknownHelpTopicPrintsRootUsage) {
  struct Row {
    const char* name;
    Words topic;
    std::string echoed;
  };
  // Each word is treated on its own: in {"a`b", "x"} the first cannot stand between backquotes and
  // is put in double quotes, while `x` keeps its backquotes. Inside double quotes, control
  // characters, invalid bytes and the byte order mark appear as escapes.
  const Row rows[] = {
      {"plain words", {"frob", "x"}, "[`frob` `x`]"},
      {"a tab stays", {"a\tb"}, "[`a\tb`]"},
      {"non-ASCII letters stay", {"caf\xc3\xa9"}, "[`caf\xc3\xa9`]"},
      {"a backquote", {"a`b", "x"}, "[\"a`b\" `x`]"},
      {"a line feed", {"a\nb"}, "[\"a\\nb\"]"},
      {"a delete character", {"a\x7f"}, "[\"a\\x7f\"]"},
      {"invalid UTF-8", {"a\xff"}, "[\"a\\xff\"]"},
      {"a byte order mark",
       {"\xef\xbb\xbf"
        "a"},
       "[\"\\ufeffa\"]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Words args = row.topic;
    args.insert(args.begin(), "help");
    const Outcome outcome = Execute(args);
    EXPECT_EQ(outcome.out, "");
    // An unknown topic is reported on the error stream together with the root usage, but it does
    // not count as a failure: the returned error stays empty.
    EXPECT_EQ(outcome.err, "Unknown help topic " + row.echoed + "\n" + std::string(kRootUsage));
    EXPECT_EQ(outcome.error, "");
  }
}

TEST_F(CommandTest, UnknownCommandSuggestsCloseNames) {
  struct Row {
    const char* name;
    std::string word;
    std::string suggestions;
  };
  // A name is suggested when the word is a prefix of it or at most two edits away. "comp" is far
  // from "completion" by edits and qualifies as a prefix; "bxyzd" needs three replacements to
  // become "build" and gets nothing. "hel" and "__complet" would pass by either measure, so their
  // rows show that these names are left out by rule.
  const Row rows[] = {
      {"swapped letters", "buidl", "\n\nDid you mean this?\n\tbuild\n"},
      {"case is ignored", "BUILD", "\n\nDid you mean this?\n\tbuild\n"},
      {"prefix", "comp", "\n\nDid you mean this?\n\tcompletion\n"},
      {"two edits", "vresion", "\n\nDid you mean this?\n\tversion\n"},
      // Two accented letters are two edits, not four bytes.
      {"edits count characters", "b\xc3\xa9\xc3\xadld", "\n\nDid you mean this?\n\tbuild\n"},
      {"case of non-ASCII letters is ignored", "B\xc3\x9aILD", "\n\nDid you mean this?\n\tbuild\n"},
      {"help is never suggested", "hel", ""},
      {"hidden commands are never suggested", "__complet", ""},
      {"nothing close", "frob", ""},
      {"three edits are too many", "bxyzd", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The root has no --type flag, yet the unknown command is what gets reported: the command is
    // looked up before the flags are parsed.
    const Outcome outcome = Execute({"-v", row.word, "--type", "x"});
    const std::string message = "unknown command \"" + row.word + "\" for \"tessellon\"" + row.suggestions;
    EXPECT_EQ(outcome.error, message);
    // This failure prints a one-line hint instead of the whole usage. Suggestions end in a line
    // feed of their own, so a blank line separates them from the hint.
    EXPECT_EQ(outcome.err, "Error: " + message + "\nRun 'tessellon --help' for usage.\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ran_, "");
  }
}

TEST_F(CommandTest, FailuresEchoTheErrorAndUsage) {
  struct Row {
    const char* name;
    Words args;
    std::string message;
    // A view is enough, since the usage texts it points to are constants that outlive the rows.
    std::string_view usage;
  };
  // The usage echoed is that of the command found on the line, or of the root when there is none.
  // In "-vx" the v is accepted first, so the message names what is left, "-x"; for "--bogus=1" it
  // leaves the value out.
  const Row rows[] = {
      {"no image reference", {"build"}, "accepts 1 arg(s), received 0", kBuildUsage},
      {"two image references", {"build", "a", "b"}, "accepts 1 arg(s), received 2", kBuildUsage},
      {"unknown long flag", {"build", "--bogus=1", "ref"}, "unknown flag: --bogus", kBuildUsage},
      {"unknown shorthand", {"build", "-vx", "ref"}, "unknown shorthand flag: 'x' in -x", kBuildUsage},
      {"flag without its value", {"build", "ref", "--config"}, "flag needs an argument: --config", kBuildUsage},
      {"bad on/off value",
       {"build", "ref", "--verbose=maybe"},
       R"(invalid argument "maybe" for "-v, --verbose" flag: parsing "maybe": invalid syntax)",
       kBuildUsage},
      {"root flag error",
       {"--diagnose=2"},
       R"(invalid argument "2" for "--diagnose" flag: parsing "2": invalid syntax)",
       kRootUsage},
      {"a build flag on the root", {"--type", "ami"}, "unknown flag: --type", kRootUsage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Execute(row.args);
    EXPECT_EQ(outcome.error, row.message);
    // The echo adds a line feed after the usage, which leaves a blank line at its end.
    EXPECT_EQ(outcome.err, "Error: " + row.message + "\n" + std::string(row.usage) + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ran_, "");
  }
}

TEST_F(CommandTest, RunActionErrorIsEchoedAndReturned) {
  // Wrap puts the context in front of the cause, giving "cannot write manifest: disk full".
  runError_ = Wrap(NewError("disk full"), "cannot write manifest");
  const Outcome outcome = Execute({"build", "ref"});
  EXPECT_EQ(ran_, "build");
  EXPECT_EQ(outcome.error, "cannot write manifest: disk full");
  // An error from a run action is echoed with the usage just as a parse error is, although the
  // command line was correct.
  EXPECT_EQ(outcome.err, "Error: cannot write manifest: disk full\n" + std::string(kBuildUsage) + "\n");
  EXPECT_EQ(outcome.out, "");
}

TEST_F(CommandTest, CompletionScriptCommandsRefuseArguments) {
  const Outcome outcome = Execute({"completion", "bash", "extra"});
  // The script commands take no words, and a surplus one is reported as an unknown command under
  // the full command path.
  EXPECT_EQ(outcome.error, R"(unknown command "extra" for "tessellon completion bash")");
  // The first line alone is compared; the usage that follows it is searched for separately.
  EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "Error: " + outcome.error);
  EXPECT_NE(outcome.err.find("Usage:\n  tessellon completion bash [flags]\n"), std::string::npos);
  // Below the root, a word that names no subcommand shows help instead.
  const Outcome help = Execute({"completion", "frob"});
  EXPECT_EQ(help.error, "");
  // The 30 characters are exactly the length of the expected text, including its last blank.
  EXPECT_EQ(help.out.substr(0, 30), "Write a completion script for ");
}

TEST_F(CommandTest, FindsTheCommandAndParsesItsFlags) {
  struct Row {
    const char* name;
    Words args;
    std::string ran;
    Words ranArgs;
    Words types;
    std::string config;
    bool verbose;
  };
  // Rows without --type expect the default list {"qcow2"}; given occurrences replace it rather
  // than add to it. A flag that needs a value takes the next word whatever it looks like, so in
  // `--config -v` the "-v" is the path and verbose stays off.
  const Row rows[] = {
      {"defaults", {"build", "ref"}, "build", {"ref"}, {"qcow2"}, "", false},
      {"list flag collects each occurrence",
       {"build", "--type", "ami", "--type", "qcow2", "ref"},
       "build",
       {"ref"},
       {"ami", "qcow2"},
       "",
       false},
      {"list element keeps its comma", {"build", "--type", "a,b", "ref"}, "build", {"ref"}, {"a,b"}, "", false},
      {"root flag before the command", {"-v", "build", "ref"}, "build", {"ref"}, {"qcow2"}, "", true},
      {"root flag after the command", {"build", "ref", "--verbose"}, "build", {"ref"}, {"qcow2"}, "", true},
      // A value written with "=" leaves the next word to be the command.
      {"root flag with its value after equals",
       {"--verbose=true", "build", "ref"},
       "build",
       {"ref"},
       {"qcow2"},
       "",
       true},
      {"combined root shorthands", {"build", "-dv", "ref"}, "build", {"ref"}, {"qcow2"}, "", true},
      {"flags before the command word",
       {"--verbose", "--diagnose", "build", "--config=c.yaml", "ref"},
       "build",
       {"ref"},
       {"qcow2"},
       "c.yaml",
       true},
      // The value of --config is not taken for a command name.
      {"value that names a command",
       {"build", "--config", "version", "ref"},
       "build",
       {"ref"},
       {"qcow2"},
       "version",
       false},
      {"value that looks like a flag", {"build", "--config", "-v", "ref"}, "build", {"ref"}, {"qcow2"}, "-v", false},
      {"double dash", {"build", "--", "-v"}, "build", {"-v"}, {"qcow2"}, "", false},
      {"lone dash is an argument", {"build", "-"}, "build", {"-"}, {"qcow2"}, "", false},
      {"other commands take any arguments", {"diagnose", "a", "b"}, "diagnose", {"a", "b"}, {}, "", false},
      {"command word after its arguments", {"extra", "version"}, "", {}, {}, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Execute does not reset these, so a row whose action never ran would otherwise be compared
    // with the values of the row before.
    types_.clear();
    config_.clear();
    verboseSeen_ = false;
    const Outcome outcome = Execute(row.args);
    // An empty name marks the row that must fail before any action runs.
    if (row.ran.empty()) {
      // The root takes its first free word for a command name.
      EXPECT_EQ(outcome.error, "unknown command \"extra\" for \"tessellon\"");
      continue;
    }
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ran_, row.ran);
    EXPECT_EQ(ranArgs_, row.ranArgs);
    // The other commands do not record flags, so there is nothing to compare for them.
    if (row.ran == "build") {
      EXPECT_EQ(types_, row.types);
      EXPECT_EQ(config_, row.config);
      EXPECT_EQ(verboseSeen_, row.verbose);
    }
  }
}

TEST_F(CommandTest, WordsAfterADoubleDashNameNoCommand) {
  const std::string rootHelp =
      "Create a bootable image.\n\nLong text with trailing blanks.\n\n" + std::string(kRootUsage);
  struct Row {
    const char* name;
    Words args;
    std::string out;
  };
  // After "--" the words are neither looked up nor reported as unknown commands. The command
  // reached so far is the one executed, and as neither the root nor `completion` has a run action,
  // its help appears.
  const Row rows[] = {
      {"at the root", {"--", "build", "ref"}, rootHelp},
      {"after a root flag", {"-v", "--", "version"}, rootHelp},
      {"below a command with subcommands", {"completion", "--", "bash"}, kCompletionHelp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = Execute(row.args);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ran_, "");
  }
}

TEST_F(CommandTest, EveryExecuteStartsFromTheDefaults) {
  // The first run moves the flags checked below away from their defaults; the second names none of
  // them. A parse that wrote only the flags it met would leave "ami", "c" and both switches
  // behind.
  ASSERT_EQ(Execute({"-v", "--diagnose", "build", "--type", "ami", "--config", "c", "ref"}).error, "");
  EXPECT_EQ(types_, Words{"ami"});
  EXPECT_TRUE(diagnoseSeen_);
  ASSERT_EQ(Execute({"build", "ref"}).error, "");
  EXPECT_EQ(types_, Words{"qcow2"});
  EXPECT_EQ(config_, "");
  EXPECT_FALSE(verboseSeen_);
  EXPECT_FALSE(diagnoseSeen_);
  // The bound cell must be reset too, not just the value the action copied.
  EXPECT_FALSE(verbose_);
}

TEST_F(CommandTest, RunActionsWriteToTheExecuteStreams) {
  const Outcome outcome = Execute({"version", "extra", "words"});
  EXPECT_EQ(outcome.out, "version text\n");
  EXPECT_EQ(ranArgs_, (Words{"extra", "words"}));
}

TEST_F(CommandTest, RunActionOutputIsFlushedBeforeTheEcho) {
  // A buffer that notes how much of the echo stood on the other stream when
  // it was flushed, as a terminal would show the two interleaved.
  struct NotingBuffer : std::stringbuf {
    // Must be set before the first flush, because sync() reads through it.
    const std::ostringstream* other = nullptr;
    // The starting text tells a stream that was never flushed from one flushed while the other was
    // still empty, which gives "".
    std::string otherAtFlush = "never flushed";
    // Flushing the std::ostream calls this. Each call overwrites the note, so the last flush is
    // the one that counts: one after the echo would leave the echo's text here.
    int sync() override {
      otherAtFlush = other->str();
      return std::stringbuf::sync();
    }
  };
  std::ostringstream err;
  NotingBuffer buffer;
  buffer.other = &err;
  std::ostream out(&buffer);
  runError_ = NewError("disk full");
  // Calls the tree directly, since the fixture's Execute supplies string streams of its own.
  const Error error = root_->Execute({"build", "ref"}, out, err);
  EXPECT_EQ(error.Message(), "disk full");
  // Empty means that the output was flushed and that nothing of the echo had been written by then.
  EXPECT_EQ(buffer.otherAtFlush, "");
  EXPECT_EQ(err.str(), "Error: disk full\n" + std::string(kBuildUsage) + "\n");
}

TEST_F(CommandTest, PreParseReadsFlagsWithoutRunning) {
  struct Row {
    const char* name;
    Words args;
    bool verbose;
    bool debug;
  };
  // An unknown command voids even the flags in front of it: `-d frob` yields debug off, whereas
  // `build -v --bogus -d` keeps the -v that precedes the bad flag.
  const Row rows[] = {
      {"nothing", {"version"}, false, false},
      {"short before the command", {"-v", "version"}, true, false},
      {"long after the command", {"build", "ref", "--debug"}, false, true},
      {"cleared again", {"-v", "build", "--verbose=false"}, false, false},
      {"value of a build flag", {"build", "--config", "-v", "ref"}, false, false},
      {"after a double dash", {"build", "--", "-v"}, false, false},
      // Like the real parse: values before a bad flag count, later ones do not.
      {"up to an unknown flag", {"build", "-v", "--bogus", "-d"}, true, false},
      {"not with an unknown command", {"-d", "frob"}, false, false},
      {"completion requests parse nothing", {"__complete", "-v", ""}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FlagSet given = root_->PreParse(row.args);
    // The result is dereferenced unchecked, so the returned set must know both flags for every
    // row, including those with an unknown command or a completion request.
    EXPECT_EQ(*given.GetBool("verbose"), row.verbose);
    EXPECT_EQ(*given.GetBool("debug"), row.debug);
    // The values come back in the returned set alone; the cell keeps its initial false through all
    // rows.
    EXPECT_FALSE(verbose_) << "the pre-parse wrote a bound cell";
    EXPECT_EQ(ran_, "");
  }
}

TEST_F(CommandTest, CompletesCommandsFlagsAndValues) {
  struct Row {
    const char* name;
    Words words;
    std::string out;
  };
  // The last word is the one being completed, "" standing for a word not yet begun. Each candidate
  // takes a line, with a tab before its description if it has one, and a closing line that starts
  // with a colon says whether files, directories or neither may be offered. Names come sorted,
  // flag values in a fixed order of their own. After "=" a candidate repeats the flag, since it
  // stands for the whole word: "--target-arch=arm" gives "--target-arch=arm64".
  const Row rows[] = {
      {"command names with descriptions",
       {""},
       "build\tBuild a bootable image from a Debian bootc container\n"
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "diagnose\tRun system diagnostics to check prerequisites\n"
       "help\tHelp about any command\n"
       "version\tShow version information\n:nofiles\n"},
      {"command prefix", {"b"}, "build\tBuild a bootable image from a Debian bootc container\n:nofiles\n"},
      {"after a root flag", {"-v", "v"}, "version\tShow version information\n:nofiles\n"},
      {"subcommands of completion",
       {"completion", "f"},
       "fish\tGenerate the autocompletion script for fish\n:nofiles\n"},
      {"flag prefix", {"build", "--ty"}, "--type\tImage types to build\n:nofiles\n"},
      {"long and short forms",
       {"build", "-"},
       "--aptcache\tAPT cache directory\n--build-container\tUse a custom container for the image build\n"
       "--config\tPath to configuration file\n--debug\tEnable debug output (includes verbose)\n"
       "-d\tEnable debug output (includes verbose)\n--diagnose\tRun system diagnostics before operations\n"
       "--distro-def-path\tPath to distribution definition files\n--help\thelp for build\n-h\thelp for build\n"
       "--librepo\tUse librepo for package downloads\n--rootfs\tRoot filesystem type\n"
       "--target-arch\tTarget architecture\n--type\tImage types to build\n--verbose\tEnable verbose output\n"
       "-v\tEnable verbose output\n:nofiles\n"},
      {"flags already given are left out, lists stay",
       {"build", "--config", "c", "--type", "ami", "-v", "--t"},
       "--target-arch\tTarget architecture\n--type\tImage types to build\n:nofiles\n"},
      {"image types", {"build", "--type", ""}, "qcow2\nami\nvmdk\nraw\ndebian-installer\ncalamares\n:nofiles\n"},
      {"image types by prefix", {"build", "ref", "--type", "d"}, "debian-installer\n:nofiles\n"},
      {"value after equals keeps the flag",
       {"build", "--target-arch=arm"},
       "--target-arch=arm64\n--target-arch=armhf\n:nofiles\n"},
      {"architectures", {"build", "--target-arch", ""}, "amd64\narm64\narmhf\nppc64el\ns390x\n:nofiles\n"},
      {"file systems", {"build", "--rootfs", ""}, "ext4\nxfs\nbtrfs\n:nofiles\n"},
      {"configuration file", {"build", "--config", "reg"}, ":files\n"},
      {"configuration file after equals", {"build", "--config=reg"}, ":files\n"},
      {"cache directory", {"build", "--aptcache", ""}, ":dirs\n"},
      {"definition directory", {"build", "--distro-def-path", "/"}, ":dirs\n"},
      {"free text value", {"build", "--build-container", ""}, ":nofiles\n"},
      {"image reference", {"build", ""}, ":nofiles\n"},
      {"nothing after the image reference", {"build", "ref", ""}, ":nofiles\n"},
      {"after a double dash everything is an argument", {"build", "--", "--ty"}, ":nofiles\n"},
      {"help completes command paths",
       {"help", "completion", "z"},
       "zsh\tGenerate the autocompletion script for zsh\n:nofiles\n"},
      {"no request text at all",
       {},
       "build\tBuild a bootable image from a Debian bootc container\n"
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "diagnose\tRun system diagnostics to check prerequisites\n"
       "help\tHelp about any command\n"
       "version\tShow version information\n:nofiles\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Complete(row.words), row.out);
  }
}

TEST_F(CommandTest, CompletionWithoutDescriptions) {
  // Goes through Execute because Complete would put "__complete" in front. The closing directive
  // line stays even when descriptions are dropped.
  const Outcome outcome = Execute({"__completeNoDesc", "build", "--d"});
  EXPECT_EQ(outcome.out, "--debug\n--diagnose\n--distro-def-path\n:nofiles\n");
  EXPECT_EQ(ran_, "");
}

TEST_F(CommandTest, CompletionRequestsLeaveFlagValuesAlone) {
  // A request that mentions flags must not set the cells the real run reads.
  (void)Complete({"-v", "build", "--type", "ami", ""});
  EXPECT_FALSE(verbose_);
  // A real run on the same tree, without --type: had the request stored its "ami", the list would
  // show it here.
  ASSERT_EQ(Execute({"build", "ref"}).error, "");
  EXPECT_EQ(types_, Words{"qcow2"});
}

TEST_F(CommandTest, ScriptsNameTheProgramAndRequest) {
  for (const auto& [shell, request] : {std::pair{"bash", "__complete"}, std::pair{"zsh", "__complete"},
                                       std::pair{"fish", "__complete"}, std::pair{"powershell", "__complete"}}) {
    SCOPED_TRACE(shell);
    const Outcome outcome = Execute({"completion", shell});
    EXPECT_EQ(outcome.error, "");
    EXPECT_NE(outcome.out.find(std::string("tessellon")), std::string::npos);
    // The blank after the name matters: "__completeNoDesc " does not contain "__complete ", so a
    // script that used the wrong request would not match.
    EXPECT_NE(outcome.out.find(std::string(request) + " "), std::string::npos);
    const Outcome plain = Execute({"completion", shell, "--no-descriptions"});
    if (std::string(shell) == "bash") {
      // Bash shows descriptions itself and is told not to.
      EXPECT_NE(plain.out.find("(( 0 && "), std::string::npos);
      EXPECT_NE(outcome.out.find("(( 1 && "), std::string::npos);
    } else {
      // The other shells leave out descriptions by calling the second request command instead.
      EXPECT_NE(plain.out.find("__completeNoDesc "), std::string::npos);
    }
  }
}

TEST(CommandTreeTest, NamesAndPaths) {
  Command root("prog");
  // AddCommand returns a reference to the command it now owns, so `parent` and `leaf` are valid as
  // long as `root` lives.
  Command& parent = root.AddCommand(std::make_unique<Command>("parent", "A parent"));
  Command& leaf = parent.AddCommand(std::make_unique<Command>("leaf ARG [ARG...]", "A leaf"));
  // `parent` has no action itself; it counts as available below because this leaf can run.
  leaf.SetRun([](const Command&, const Words&) { return Error(); });
  // Execute is not called until later, so the tree is prepared by hand before its names and use
  // lines are read.
  root.Prepare();
  EXPECT_EQ(leaf.Name(), "leaf");
  EXPECT_EQ(leaf.CommandPath(), "prog parent leaf");
  EXPECT_EQ(leaf.UseLine(), "prog parent leaf ARG [ARG...] [flags]");
  EXPECT_EQ(&leaf.Root(), &root);
  EXPECT_TRUE(parent.IsAvailableCommand());
  // Preparing twice adds nothing twice.
  root.Prepare();
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_FALSE(root.Execute({"parent", "--help"}, out, err));
  // A doubled preparation would show as a second --help line. There is no global flags block
  // because this root has no persistent flags.
  EXPECT_EQ(out.str(), "A parent\n\nUsage:\n  prog parent [command]\n\nAvailable Commands:\n"
                       "  leaf        A leaf\n\nFlags:\n  -h, --help   help for parent\n\n"
                       "Use \"prog parent [command] --help\" for more information about a command.\n");
}

TEST(CommandTreeTest, SuggestsSeveralNamesInNameOrder) {
  Command root("prog");
  // Added out of order so that the expected cap, car, cat can only come from sorting. Each is one
  // replacement away from "cay"; "dog" differs in all three letters and is left out.
  for (const char* use : {"cat", "cap", "dog", "car"}) {
    root.AddCommand(std::make_unique<Command>(use)).SetRun([](const Command&, const Words&) { return Error(); });
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(root.Execute({"cay"}, out, err).Message(),
            "unknown command \"cay\" for \"prog\"\n\nDid you mean this?\n\tcap\n\tcar\n\tcat\n");
}

TEST(CommandTreeTest, LongNamesWidenTheCommandColumn) {
  Command root("prog");
  // In the other listings names are padded to 11 characters and a blank. The 16 characters of the
  // longer name raise that to 16 for every row, so "a" is followed by 16 blanks.
  for (const char* use : {"a", "a-very-long-name"}) {
    root.AddCommand(std::make_unique<Command>(use, "Does things")).SetRun([](const Command&, const Words&) {
      return Error();
    });
  }
  std::ostringstream out;
  std::ostringstream err;
  // The root has no run action, so an empty command line prints its help, and that is no error.
  ASSERT_FALSE(root.Execute({}, out, err));
  EXPECT_NE(out.str().find("Available Commands:\n"
                           "  a                Does things\n"
                           "  a-very-long-name Does things\n"
                           "  completion       Generate the autocompletion script for the specified shell\n"
                           "  help             Help about any command\n"),
            std::string::npos)
      << out.str();
}

// A flag's help of several lines keeps its later lines in the help column.
TEST(CommandTreeTest, LaterLinesOfAFlagHelpStayInTheHelpColumn) {
  Command root("prog", "Does things");
  // With an action and no subcommands the usage is just "prog [flags]", and the help lists neither
  // `help` nor `completion`.
  root.SetRun([](const Command&, const Words&) { return Error(); });
  // "-m, --mode string" is the widest entry with 17 characters; with two blanks before and three
  // after it the help column starts after 22, which is the indent of the later lines.
  root.Flags().String("mode", 'm', "", "First line\nsecond line\nthird line");
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_FALSE(root.Execute({"--help"}, out, err));
  EXPECT_EQ(out.str(), "Does things\n\nUsage:\n  prog [flags]\n\nFlags:\n"
                       "  -h, --help          help for prog\n"
                       "  -m, --mode string   First line\n"
                       "                      second line\n"
                       "                      third line\n");
}

} // namespace
} // namespace tessellon::cli
