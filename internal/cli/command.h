#pragma once

// The command tree: commands with their flags, arguments and run actions, the
// parser, help and usage texts, errors and the completion requests.

#include "base/error.h"
#include "base/result.h"
#include "cli/flags.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::cli {

class Command;
// The candidates a completion request prints.
struct Candidates;

// Whether completion candidates carry their descriptions.
enum class Descriptions { kShown, kOmitted };

// What a command does with its positional arguments; the error ends the
// command.
using RunFunc = std::function<Error(const Command& cmd, const std::vector<std::string>& args)>;
// A rule on the positional arguments, checked before the run action.
using ArgsRule = std::function<Error(const Command& cmd, const std::vector<std::string>& args)>;

// Exactly n arguments, else "accepts N arg(s), received M".
[[nodiscard]] ArgsRule ExactArgs(std::size_t n);
// No argument, else `unknown command "WORD" for "PATH"`.
[[nodiscard]] ArgsRule NoArgs();
// Any number of arguments.
[[nodiscard]] ArgsRule ArbitraryArgs();

// A node of the command tree: texts, flags, argument rule, run action and
// subcommands. The root's Execute finds the command a command line names,
// parses its flags and runs it; it adds the built-in `help` and
// `completion` commands and the hidden commands that completion scripts
// call.
class Command {
public:
  // `use` is the command's name, optionally followed by a description of
  // its arguments ("build IMAGE_NAME").
  explicit Command(std::string use, std::string shortText = "", std::string longText = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command& SetArgs(ArgsRule rule);
  Command& SetRun(RunFunc run);
  // Adds a subcommand and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);

  [[nodiscard]] const std::string& Use() const { return use_; }
  // The first word of the use text.
  [[nodiscard]] std::string Name() const;
  [[nodiscard]] const std::string& Short() const { return short_; }
  [[nodiscard]] const std::string& Long() const { return long_; }
  // A hidden command works but is neither listed, suggested nor completed.
  [[nodiscard]] bool Hidden() const { return hidden_; }
  [[nodiscard]] const Command& Root() const;
  // The names from the root down to this command, joined by blanks.
  [[nodiscard]] std::string CommandPath() const;
  // The parents' path and the use text, with " [flags]" when the command
  // has any flag.
  [[nodiscard]] std::string UseLine() const;
  [[nodiscard]] bool Runnable() const { return static_cast<bool>(run_); }
  [[nodiscard]] bool HasSubCommands() const { return !children_.empty(); }
  // True when some subcommand is listed in help.
  [[nodiscard]] bool HasAvailableSubCommands() const;
  // Listed in help and suggested: not hidden, not the help command, and
  // runnable or with listed subcommands of its own.
  [[nodiscard]] bool IsAvailableCommand() const;
  // The subcommands sorted by name.
  [[nodiscard]] std::vector<const Command*> Commands() const;

  // The command's flags: those defined on it, its persistent ones and, once
  // the tree is prepared, those inherited from its parents. Run actions
  // read values by name here.
  [[nodiscard]] FlagSet& Flags() { return flags_; }
  [[nodiscard]] const FlagSet& Flags() const { return flags_; }
  // The flags this command passes on to every command below it.
  [[nodiscard]] FlagSet& PersistentFlags() { return persistent_; }
  [[nodiscard]] const FlagSet& PersistentFlags() const { return persistent_; }
  // The flags help lists under "Flags:" and "Global Flags:", by name.
  [[nodiscard]] std::vector<const Flag*> LocalFlags() const;
  [[nodiscard]] std::vector<const Flag*> InheritedFlags() const;

  // The help text: the long (or short) text, then the usage block.
  [[nodiscard]] std::string HelpText() const;
  // The usage block: use lines, commands, flags and the closing hint.
  [[nodiscard]] std::string UsageText() const;

  // Completes the tree below this root command: the built-in commands, a
  // -h/--help flag on every command, inherited flags merged into each
  // command's flag set. Execute does it; calling it again changes nothing.
  void Prepare();

  // Runs the command that `args` (without the program name) names on this
  // root command. Help and command output go to `out`, which is flushed
  // after the run action; the error echo and usage go to `err`. Returns the error of the parse, argument rule or
  // run action; asking for help is not an error. Every flag starts from its
  // default.
  Error Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  // The flags of the command that `args` names, parsed leniently: no
  // output, nothing runs, unknown flags and bad values are skipped. Lets
  // start-up code see flags before the real parse.
  [[nodiscard]] FlagSet PreParse(const std::vector<std::string>& args);

  // The streams of the running Execute (standard output and error outside
  // one); run actions write here.
  [[nodiscard]] std::ostream& Out() const;
  [[nodiscard]] std::ostream& Err() const;

private:
  // The command a command line names below some command, and the words
  // left for it. A template over the constness of the tree, so that a
  // mutable tree yields a mutable command without a cast.
  template <typename Self> struct Found {
    Self* command = nullptr;
    std::vector<std::string> args; // the words left for the command
    Error error;                   // an unknown command word
  };
  // What running a found command came to, when it did not fail.
  enum class Outcome { kDone, kHelp };

  template <typename Self> [[nodiscard]] static Self& rootOf(Self& command);
  template <typename Self> [[nodiscard]] static Self* childOf(Self& parent, std::string_view name);
  template <typename Self> [[nodiscard]] static Found<Self> find(Self& from, const std::vector<std::string>& args);

  [[nodiscard]] std::string suggestionsFor(std::string_view word) const;
  [[nodiscard]] std::size_t namePadding() const;
  // Parses the flags, applies the argument rule and runs the action; the
  // error of the first that fails.
  [[nodiscard]] Result<Outcome> execute(const std::vector<std::string>& args);
  void prepareFlags();
  void resetFlags();
  void addBuiltinCommands();
  void addHelpCommand();
  void addCompletionCommand();
  void addCompletionRequests();
  [[nodiscard]] std::string completionCandidates(const std::vector<std::string>& words,
                                                 Descriptions descriptions) const;
  // The subcommands of `parent` whose names start with the typed word.
  static void addCommandNames(const Command& parent, std::string_view typed, Candidates& candidates);
  // The next command names of the help topic that `path` begins.
  void addHelpTopics(const std::vector<std::string>& path, std::string_view typed, Candidates& candidates) const;

  std::string use_;
  std::string short_;
  std::string long_;
  ArgsRule args_;
  RunFunc run_;
  bool hidden_ = false;
  bool parsesFlags_ = true; // off for the completion request commands
  bool isHelpCommand_ = false;
  bool builtinsAdded_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

template <typename Self> Self& Command::rootOf(Self& command) {
  Self* root = &command;
  while (root->parent_ != nullptr) root = root->parent_;
  return *root;
}

template <typename Self> Self* Command::childOf(Self& parent, std::string_view name) {
  for (const auto& child : parent.children_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

// The completion scripts the `completion` subcommands write, for a program
// called `program` whose hidden request command is `request`.
[[nodiscard]] std::string BashCompletionScript(std::string_view program, std::string_view request,
                                               Descriptions descriptions);
[[nodiscard]] std::string ZshCompletionScript(std::string_view program, std::string_view request);
[[nodiscard]] std::string FishCompletionScript(std::string_view program, std::string_view request);
[[nodiscard]] std::string PowerShellCompletionScript(std::string_view program, std::string_view request);

} // namespace tessellon::cli
