// The commands every tree gets: `help`, `completion` with one subcommand
// per shell, and the hidden commands the completion scripts ask for
// candidates.

#include "cli/command.h"

#include "base/text.h"

#include <fmt/format.h>

#include <utility>

namespace tessellon::cli {

namespace {

// The hidden commands the completion scripts call, with and without
// descriptions.
constexpr std::string_view kCompletionRequest = "__complete";
constexpr std::string_view kCompletionRequestNoDesc = "__completeNoDesc";

// A word can stand between backquotes when it holds no backquote, no
// control character but tab, and only valid UTF-8.
bool canBackquote(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == '`' || byte == 0x7f || (byte < 0x20 && byte != '\t')) return false;
    std::size_t length = 1;
    const char32_t c = DecodeUtf8(text, pos, length);
    // A C1 control (U+0080 to U+009F) is a terminal command too.
    if ((c == U'\uFFFD' && length == 1) || c == U'\uFEFF' || (c >= 0x80 && c <= 0x9f)) return false;
    pos += length;
  }
  return true;
}

// The words as "[`a` `b`]", quoting with double quotes where backquotes
// cannot stand.
std::string backquotedList(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  for (const auto& word : words) quoted.push_back(canBackquote(word) ? "`" + word + "`" : Quote(word));
  return "[" + Join(quoted, " ") + "]";
}

std::string completionLong(std::string_view program) {
  return fmt::format("Write a completion script for {0} to standard output, for the shell named by the\n"
                     "subcommand. Each subcommand's help tells how to load the script.",
                     program);
}

// The request command a script calls, which decides whether candidates come
// with descriptions.
std::string_view requestFor(Descriptions descriptions) {
  return descriptions == Descriptions::kShown ? kCompletionRequest : kCompletionRequestNoDesc;
}

// A shell the completion command writes a script for: the help of its
// subcommand and its script, for a program's name.
struct Shell {
  std::string_view name;
  std::string (*help)(std::string_view program);
  std::string (*script)(std::string_view program, Descriptions descriptions);
};

constexpr Shell kShells[] = {
    {"bash",
     [](std::string_view program) {
       return fmt::format("Write the bash completion script for {0}.\n\n"
                          "To load completions in the current shell:\n\n"
                          "\tsource <({0} completion bash)\n\n"
                          "To load them in every new shell, save the script as\n"
                          "~/.local/share/bash-completion/completions/{0}\n"
                          "(the bash-completion package loads it on first use).",
                          program);
     },
     // Bash lists descriptions itself, so its script always asks for them.
     [](std::string_view program, Descriptions descriptions) {
       return BashCompletionScript(program, kCompletionRequest, descriptions);
     }},
    {"zsh",
     [](std::string_view program) {
       return fmt::format("Write the zsh completion script for {0}.\n\n"
                          "The completion system must be on (autoload -U compinit; compinit).\n"
                          "To load completions in the current shell:\n\n"
                          "\tsource <({0} completion zsh)\n\n"
                          "To load them in every new shell, save the script as _{0}\n"
                          "in a directory of $fpath.",
                          program);
     },
     [](std::string_view program, Descriptions descriptions) {
       return ZshCompletionScript(program, requestFor(descriptions));
     }},
    {"fish",
     [](std::string_view program) {
       return fmt::format("Write the fish completion script for {0}.\n\n"
                          "To load completions in the current shell:\n\n"
                          "\t{0} completion fish | source\n\n"
                          "To load them in every new shell, save the script as\n"
                          "~/.config/fish/completions/{0}.fish",
                          program);
     },
     [](std::string_view program, Descriptions descriptions) {
       return FishCompletionScript(program, requestFor(descriptions));
     }},
    {"powershell",
     [](std::string_view program) {
       return fmt::format("Write the PowerShell completion script for {0}.\n\n"
                          "To load completions in the current shell:\n\n"
                          "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
                          "To load them in every new shell, add that line to your PowerShell profile.",
                          program);
     },
     [](std::string_view program, Descriptions descriptions) {
       return PowerShellCompletionScript(program, requestFor(descriptions));
     }},
};

} // namespace

void Command::addBuiltinCommands() {
  // A tree of one command needs no help or completion command, but its
  // completion requests still answer.
  if (HasSubCommands()) {
    if (childOf(*this, "help") == nullptr) addHelpCommand();
    if (childOf(*this, "completion") == nullptr) addCompletionCommand();
  }
  addCompletionRequests();
}

void Command::addHelpCommand() {
  auto help = std::make_unique<Command>("help [command]", "Help about any command",
                                        fmt::format("Help provides help for any command in the application.\n"
                                                    "Simply type {} help [path to command] for full details.",
                                                    Name()));
  help->isHelpCommand_ = true;
  help->SetRun([](const Command& cmd, const std::vector<std::string>& args) -> Error {
    const Command& root = cmd.Root();
    const Found<const Command> found = find(root, args);
    if (found.error) {
      // An unknown topic is answered with the root's usage, not failed.
      cmd.Err() << "Unknown help topic " << backquotedList(args) << "\n" << root.UsageText();
      return {};
    }
    cmd.Out() << found.command->HelpText();
    return {};
  });
  AddCommand(std::move(help));
}

void Command::addCompletionCommand() {
  const std::string program = Name();
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell", completionLong(program));
  for (const Shell& shell : kShells) {
    const std::string name(shell.name);
    auto command =
        std::make_unique<Command>(name, "Generate the autocompletion script for " + name, shell.help(program));
    command->SetArgs(NoArgs());
    command->Flags().Bool("no-descriptions", '\0', false, "disable completion descriptions");
    command->SetRun([program, script = shell.script](const Command& cmd, const std::vector<std::string>&) -> Error {
      const bool omitted = cmd.Flags().IsOn("no-descriptions");
      cmd.Out() << script(program, omitted ? Descriptions::kOmitted : Descriptions::kShown);
      return {};
    });
    completion->AddCommand(std::move(command));
  }
  AddCommand(std::move(completion));
}

void Command::addCompletionRequests() {
  for (const Descriptions descriptions : {Descriptions::kShown, Descriptions::kOmitted}) {
    const std::string_view request = requestFor(descriptions);
    if (childOf(*this, request) != nullptr) continue;
    auto command = std::make_unique<Command>(std::string(request) + " [command-line]",
                                             "Print completion candidates for a partly typed command line");
    command->hidden_ = true;
    // The words are a command line to complete, not flags of this command.
    command->parsesFlags_ = false;
    command->SetArgs(ArbitraryArgs());
    command->SetRun([descriptions](const Command& cmd, const std::vector<std::string>& words) {
      cmd.Out() << cmd.Root().completionCandidates(words, descriptions);
      return Error();
    });
    AddCommand(std::move(command));
  }
}

} // namespace tessellon::cli
