#include "cli/command.h"

#include "base/text.h"

#include <algorithm>
#include <iostream>
#include <numeric>
#include <utility>

namespace tessellon::cli {

namespace {

// The hidden commands the completion scripts call, with and without
// descriptions; help lists command names at least this wide.
constexpr std::string_view kCompletionRequest = "__complete";
constexpr std::string_view kCompletionRequestNoDesc = "__completeNoDesc";
constexpr std::size_t kMinNamePadding = 11;

// The code points of a word in lower case, Unicode letters included, so
// that suggestions ignore case and count characters, not bytes.
std::u32string Lower(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    out.push_back(ToLowerCodePoint(DecodeUtf8(text, pos, length)));
    pos += length;
  }
  return out;
}

// Single-character edits from one word to the other.
std::size_t EditDistance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// The text without trailing Unicode white space.
std::string_view TrimRightUnicode(std::string_view text) {
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const char32_t c = DecodeUtf8(text, pos, length);
    pos += length;
    if (!IsUnicodeSpace(c)) end = pos;
  }
  return text.substr(0, end);
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A word can stand between backquotes when it holds no backquote, no
// control character but tab, and only valid UTF-8.
bool CanBackquote(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == '`' || byte == 0x7f || (byte < 0x20 && byte != '\t')) return false;
    std::size_t length = 1;
    const char32_t c = DecodeUtf8(text, pos, length);
    if ((c == U'\uFFFD' && length == 1) || c == U'\uFEFF') return false;
    pos += length;
  }
  return true;
}

// The words as "[`a` `b`]", quoting with double quotes where backquotes
// cannot stand.
std::string BackquotedList(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  for (const auto& word : words) quoted.push_back(CanBackquote(word) ? "`" + word + "`" : Quote(word));
  return "[" + Join(quoted, " ") + "]";
}

std::string ValueKindName(const Flag& flag) {
  switch (flag.Kind()) {
  case FlagKind::kBool: return "";
  case FlagKind::kString: return "string";
  case FlagKind::kStringArray: return "stringArray";
  }
  return "";
}

// One line per visible flag: its forms and value kind, padded to a common
// column three spaces past the longest, then the help text and default.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Flag* flag : flags) {
    if (flag->Hidden()) continue;
    std::string forms = flag->Shorthand() != '\0' ? fmt::format("  -{}, --{}", flag->Shorthand(), flag->Name())
                                                  : fmt::format("      --{}", flag->Name());
    if (const std::string kind = ValueKindName(*flag); !kind.empty()) forms += " " + kind;
    width = std::max(width, forms.size());
    lines.emplace_back(std::move(forms), flag->Usage() + flag->DefaultSuffix());
  }
  std::string out;
  const std::string indent(width + 3, ' ');
  for (auto& [forms, text] : lines) {
    // A help text of several lines keeps its later lines in the column.
    std::string wrapped;
    for (const char c : text) {
      wrapped += c;
      if (c == '\n') wrapped += indent;
    }
    out += PadRight(forms, width + 3) + wrapped + "\n";
  }
  return out;
}

std::vector<const Flag*> SortedByName(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return flags;
}

bool HasVisible(const std::vector<const Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* flag) { return !flag->Hidden(); });
}

// Whether a flag word, seen while looking for command names, takes the next
// word as its value: "--name" and "-x" without "=" whose flag is not on/off.
// An unknown flag is taken to have a value.
bool ConsumesNextWord(const FlagSet& flags, std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  if (word.size() > 2 && word.substr(0, 2) == "--") {
    const Flag* flag = flags.Lookup(word.substr(2));
    return flag == nullptr || flag->Kind() != FlagKind::kBool;
  }
  if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
    const Flag* flag = flags.LookupShorthand(word[1]);
    return flag == nullptr || flag->Kind() != FlagKind::kBool;
  }
  return false;
}

// The positions of the words that are neither flags nor flag values, up to
// a lone "--".
std::vector<std::size_t> CommandWordPositions(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (ConsumesNextWord(flags, word)) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') positions.push_back(i);
  }
  return positions;
}

std::vector<std::string> CommandWords(const std::vector<std::string>& args, const FlagSet& flags) {
  std::vector<std::string> words;
  for (const std::size_t i : CommandWordPositions(args, flags)) words.push_back(args[i]);
  return words;
}

// The arguments without the first command word equal to `name`.
std::vector<std::string> WithoutCommandWord(const std::vector<std::string>& args, const FlagSet& flags,
                                            std::string_view name) {
  for (const std::size_t i : CommandWordPositions(args, flags)) {
    if (args[i] != name) continue;
    std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return rest;
  }
  return args;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

std::string CompletionLong(std::string_view program) {
  return fmt::format("Write a completion script for {0} to standard output, for the shell named by the\n"
                     "subcommand. Each subcommand's help tells how to load the script.",
                     program);
}

std::string ShellLong(std::string_view program, std::string_view shell) {
  if (shell == "bash") {
    return fmt::format("Write the bash completion script for {0}.\n\n"
                       "To load completions in the current shell:\n\n"
                       "\tsource <({0} completion bash)\n\n"
                       "To load them in every new shell, save the script as\n"
                       "~/.local/share/bash-completion/completions/{0}\n"
                       "(the bash-completion package loads it on first use).",
                       program);
  }
  if (shell == "zsh") {
    return fmt::format("Write the zsh completion script for {0}.\n\n"
                       "The completion system must be on (autoload -U compinit; compinit).\n"
                       "To load completions in the current shell:\n\n"
                       "\tsource <({0} completion zsh)\n\n"
                       "To load them in every new shell, save the script as _{0}\n"
                       "in a directory of $fpath.",
                       program);
  }
  if (shell == "fish") {
    return fmt::format("Write the fish completion script for {0}.\n\n"
                       "To load completions in the current shell:\n\n"
                       "\t{0} completion fish | source\n\n"
                       "To load them in every new shell, save the script as\n"
                       "~/.config/fish/completions/{0}.fish",
                       program);
  }
  return fmt::format("Write the PowerShell completion script for {0}.\n\n"
                     "To load completions in the current shell:\n\n"
                     "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
                     "To load them in every new shell, add that line to your PowerShell profile.",
                     program);
}

} // namespace

ArgsRule ExactArgs(std::size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() != n) return Errorf("accepts {} arg(s), received {}", n, args.size());
    return {};
  };
}

ArgsRule NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> Error {
    if (!args.empty()) return Errorf("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath()));
    return {};
  };
}

ArgsRule ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> Error { return {}; };
}

Command::Command(std::string use, std::string short_text, std::string long_text)
    : use_(std::move(use)), short_(std::move(short_text)), long_(std::move(long_text)) {}

Command& Command::SetShort(std::string text) {
  short_ = std::move(text);
  return *this;
}

Command& Command::SetLong(std::string text) {
  long_ = std::move(text);
  return *this;
}

Command& Command::SetArgs(ArgsRule rule) {
  args_ = std::move(rule);
  return *this;
}

Command& Command::SetRun(RunFunc run) {
  run_ = std::move(run);
  return *this;
}

Command& Command::SetHidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

const Command& Command::Root() const {
  const Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return *root;
}

std::string Command::CommandPath() const {
  return parent_ != nullptr ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use_ : use_;
  if (HasVisible(flags_.All()) && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& child) { return child->IsAvailableCommand(); });
}

bool Command::IsAvailableCommand() const {
  if (hidden_ || is_help_command_) return false;
  return Runnable() || HasAvailableSubCommands();
}

std::vector<const Command*> Command::Commands() const {
  std::vector<const Command*> sorted;
  sorted.reserve(children_.size());
  for (const auto& child : children_) sorted.push_back(child.get());
  std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

const Command* Command::findChild(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

std::vector<const Flag*> Command::LocalFlags() const {
  auto inheritedFlag = [this](const std::string& name) -> const Flag* {
    for (const Command* p = parent_; p != nullptr; p = p->parent_) {
      if (const Flag* flag = p->persistent_.Lookup(name)) return flag;
    }
    return nullptr;
  };
  std::vector<const Flag*> local;
  auto add = [&](const Flag* flag) {
    for (const Flag* taken : local) {
      if (taken->Name() == flag->Name()) return;
    }
    if (flag == inheritedFlag(flag->Name())) return;
    local.push_back(flag);
  };
  for (const Flag* flag : flags_.All()) add(flag);
  for (const Flag* flag : persistent_.All()) add(flag);
  return SortedByName(std::move(local));
}

std::vector<const Flag*> Command::InheritedFlags() const {
  const std::vector<const Flag*> local = LocalFlags();
  std::vector<const Flag*> inherited;
  auto taken = [](const std::vector<const Flag*>& flags, const std::string& name) {
    return std::any_of(flags.begin(), flags.end(), [&](const Flag* flag) { return flag->Name() == name; });
  };
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const Flag* flag : p->persistent_.All()) {
      if (!taken(inherited, flag->Name()) && !taken(local, flag->Name())) inherited.push_back(flag);
    }
  }
  return SortedByName(std::move(inherited));
}

std::size_t Command::namePadding() const {
  std::size_t width = kMinNamePadding;
  if (parent_ == nullptr) return width;
  for (const auto& sibling : parent_->children_) {
    if (sibling->IsAvailableCommand() || sibling->Name() == "help") width = std::max(width, sibling->Name().size());
  }
  return width;
}

std::string Command::UsageText() const {
  std::string text = "Usage:";
  if (Runnable()) text += "\n  " + UseLine();
  const bool listsCommands = HasAvailableSubCommands();
  if (listsCommands) {
    text += "\n  " + CommandPath() + " [command]";
    text += "\n\nAvailable Commands:";
    for (const Command* child : Commands()) {
      if (child->IsAvailableCommand() || child->Name() == "help") {
        text += "\n  " + PadRight(child->Name(), child->namePadding()) + " " + child->Short();
      }
    }
  }
  if (const auto local = LocalFlags(); HasVisible(local)) {
    text += "\n\nFlags:\n" + std::string(TrimRightUnicode(FlagUsages(local)));
  }
  if (const auto inherited = InheritedFlags(); HasVisible(inherited)) {
    text += "\n\nGlobal Flags:\n" + std::string(TrimRightUnicode(FlagUsages(inherited)));
  }
  if (listsCommands) {
    text += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string Command::HelpText() const {
  std::string text;
  const std::string& description = long_.empty() ? short_ : long_;
  if (!description.empty()) text = std::string(TrimRightUnicode(description)) + "\n\n";
  if (Runnable() || HasSubCommands()) text += UsageText();
  return text;
}

std::string Command::suggestionsFor(std::string_view word) const {
  const std::u32string typed = Lower(word);
  std::string block;
  for (const Command* child : Commands()) {
    if (!child->IsAvailableCommand()) continue;
    const std::u32string name = Lower(child->Name());
    if (EditDistance(typed, name) <= 2 || name.starts_with(typed)) block += "\t" + child->Name() + "\n";
  }
  return block.empty() ? block : "\n\nDid you mean this?\n" + block;
}

Command::Found Command::find(const std::vector<std::string>& args) const {
  Found found{this, args, {}};
  for (;;) {
    const std::vector<std::string> words = CommandWords(found.args, found.command->flags_);
    if (words.empty()) break;
    const Command* next = found.command->findChild(words[0]);
    if (next == nullptr) break;
    found.args = WithoutCommandWord(found.args, found.command->flags_, words[0]);
    found.command = next;
  }
  // Without a rule of its own, only the root refuses a word that names no
  // command; lower commands with subcommands show their help instead.
  const Command& command = *found.command;
  if (!command.args_ && command.HasSubCommands() && command.parent_ == nullptr) {
    const std::vector<std::string> words = CommandWords(found.args, command.flags_);
    if (!words.empty()) {
      found.error = Errorf("unknown command {} for {}{}", Quote(words[0]), Quote(command.CommandPath()),
                           command.suggestionsFor(words[0]));
    }
  }
  return found;
}

void Command::Prepare() {
  Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  if (!root->builtins_added_) {
    root->addBuiltinCommands();
    root->builtins_added_ = true;
  }
  root->prepareFlags();
}

void Command::prepareFlags() {
  for (const Flag* flag : persistent_.All()) flags_.AddShared(persistent_.Shared(flag->Name()));
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const Flag* flag : p->persistent_.All()) flags_.AddShared(p->persistent_.Shared(flag->Name()));
  }
  if (flags_.Lookup("help") == nullptr) {
    const char shorthand = flags_.LookupShorthand('h') == nullptr ? 'h' : '\0';
    flags_.Bool("help", shorthand, false, "help for " + Name());
  }
  for (const auto& child : children_) child->prepareFlags();
}

void Command::resetFlags() {
  flags_.Reset();
  persistent_.Reset();
  for (const auto& child : children_) child->resetFlags();
}

void Command::addBuiltinCommands() {
  const std::string program = Name();
  if (HasSubCommands()) {
    if (findChild("help") == nullptr) {
      auto help = std::make_unique<Command>(
          "help [command]", "Help about any command",
          fmt::format("Help provides help for any command in the application.\n"
                      "Simply type {} help [path to command] for full details.",
                      program));
      help->is_help_command_ = true;
      help->SetRun([](const Command& cmd, const std::vector<std::string>& args) -> Error {
        const Command& root = cmd.Root();
        const Found found = root.find(args);
        if (found.error) {
          // An unknown topic is answered with the root's usage, not failed.
          cmd.Err() << "Unknown help topic " << BackquotedList(args) << "\n" << root.UsageText();
          return {};
        }
        cmd.Out() << found.command->HelpText();
        return {};
      });
      AddCommand(std::move(help));
    }
    if (findChild("completion") == nullptr) {
      auto completion = std::make_unique<Command>(
          "completion", "Generate the autocompletion script for the specified shell", CompletionLong(program));
      for (const std::string_view shell : {"bash", "zsh", "fish", "powershell"}) {
        const std::string shellName(shell);
        auto script = std::make_unique<Command>(shellName, "Generate the autocompletion script for " + shellName,
                                                ShellLong(program, shell));
        script->SetArgs(NoArgs());
        script->Flags().Bool("no-descriptions", '\0', false, "disable completion descriptions");
        script->SetRun([program, shellName](const Command& cmd, const std::vector<std::string>&) -> Error {
          const auto noDescriptions = cmd.Flags().GetBool("no-descriptions");
          const bool descriptions = !(noDescriptions.ok() && *noDescriptions);
          const std::string_view request = descriptions ? kCompletionRequest : kCompletionRequestNoDesc;
          if (shellName == "bash") {
            // Bash lists descriptions itself, so its script always asks for them.
            cmd.Out() << BashCompletionScript(program, kCompletionRequest, descriptions);
          } else if (shellName == "zsh") {
            cmd.Out() << ZshCompletionScript(program, request);
          } else if (shellName == "fish") {
            cmd.Out() << FishCompletionScript(program, request);
          } else {
            cmd.Out() << PowerShellCompletionScript(program, request);
          }
          return {};
        });
        completion->AddCommand(std::move(script));
      }
      AddCommand(std::move(completion));
    }
  }
  for (const auto& [request, descriptions] :
       {std::pair{kCompletionRequest, true}, std::pair{kCompletionRequestNoDesc, false}}) {
    if (findChild(request) != nullptr) continue;
    auto command = std::make_unique<Command>(std::string(request) + " [command-line]",
                                             "Print completion candidates for a partly typed command line");
    command->hidden_ = true;
    // The words are a command line to complete, not flags of this command.
    command->parses_flags_ = false;
    command->SetArgs(ArbitraryArgs());
    command->SetRun([descriptions = descriptions](const Command& cmd, const std::vector<std::string>& words) {
      cmd.Out() << cmd.Root().completionCandidates(words, descriptions);
      return Error();
    });
    AddCommand(std::move(command));
  }
}

std::string Command::completionCandidates(const std::vector<std::string>& line, bool descriptions) const {
  // The last word is the one being typed; the others are complete.
  std::vector<std::string> words = line;
  const std::string current = words.empty() ? std::string() : words.back();
  if (!words.empty()) words.pop_back();

  const Found found = find(words);
  const Command& cmd = *found.command;
  // A copy, so that completing leaves the tree's flag values alone.
  FlagSet flags = cmd.flags_.DetachedCopy();
  LenientParse parsed;
  if (cmd.parses_flags_) {
    parsed = flags.ParseLenient(found.args);
  } else {
    parsed.args = found.args;
  }

  std::vector<std::pair<std::string, std::string>> candidates;
  std::string mode = "nofiles";
  auto completeValue = [&](const Flag& flag, const std::string& prefix, std::string_view partial) {
    const ValueCompletion& completion = flag.Completion();
    switch (completion.kind) {
    case ValueCompletion::Kind::kValues:
      for (const auto& value : completion.values) {
        if (StartsWith(value, partial)) candidates.emplace_back(prefix + value, "");
      }
      break;
    case ValueCompletion::Kind::kFiles: mode = "files"; break;
    case ValueCompletion::Kind::kDirectories: mode = "dirs"; break;
    case ValueCompletion::Kind::kNone: break;
    }
  };
  auto completeCommands = [&](const Command& parent) {
    for (const Command* child : parent.Commands()) {
      if ((child->IsAvailableCommand() || child->is_help_command_) && StartsWith(child->Name(), current)) {
        candidates.emplace_back(child->Name(), child->Short());
      }
    }
  };

  const std::size_t equals = current.find('=');
  if (parsed.missing_value != nullptr) {
    completeValue(*parsed.missing_value, "", current);
  } else if (!parsed.terminated && StartsWith(current, "--") && equals != std::string::npos) {
    const Flag* flag = flags.Lookup(std::string_view(current).substr(2, equals - 2));
    if (flag != nullptr && flag->Kind() != FlagKind::kBool) {
      completeValue(*flag, current.substr(0, equals + 1), std::string_view(current).substr(equals + 1));
    }
  } else if (!parsed.terminated && StartsWith(current, "-")) {
    for (const Flag* flag : SortedByName(flags.All())) {
      // A flag already given is offered again only when it collects a list.
      if (flag->Hidden() || (flag->Changed() && flag->Kind() != FlagKind::kStringArray)) continue;
      if (const std::string name = "--" + flag->Name(); StartsWith(name, current)) {
        candidates.emplace_back(name, flag->Usage());
      }
      if (flag->Shorthand() != '\0') {
        if (const std::string name = std::string("-") + flag->Shorthand(); StartsWith(name, current)) {
          candidates.emplace_back(name, flag->Usage());
        }
      }
    }
  } else if (cmd.is_help_command_) {
    // The arguments of help name a command; offer the next name of the path.
    const Command* topic = &Root();
    for (const auto& word : parsed.args) {
      if (topic == nullptr) break;
      topic = topic->findChild(word);
    }
    if (topic != nullptr) completeCommands(*topic);
  } else if (parsed.args.empty()) {
    completeCommands(cmd);
  }

  std::string out;
  for (const auto& [value, description] : candidates) {
    out += value;
    if (descriptions && !description.empty()) out += "\t" + FirstLine(description);
    out += "\n";
  }
  return out + ":" + mode + "\n";
}

Error Command::Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (parent_ != nullptr) {
    Command* root = parent_;
    while (root->parent_ != nullptr) root = root->parent_;
    return root->Execute(args, out, err);
  }
  Prepare();
  resetFlags();
  // The streams serve this run only; afterwards Out() and Err() fall back
  // to the standard ones.
  struct StreamScope {
    Command& root;
    StreamScope(Command& r, std::ostream& o, std::ostream& e) : root(r) {
      root.out_ = &o;
      root.err_ = &e;
    }
    StreamScope(const StreamScope&) = delete;
    StreamScope& operator=(const StreamScope&) = delete;
    ~StreamScope() {
      root.out_ = nullptr;
      root.err_ = nullptr;
    }
  } scope(*this, out, err);

  const Found found = find(args);
  if (found.error) {
    err << "Error: " << found.error.Message() << "\n"
        << "Run '" << found.command->CommandPath() << " --help' for usage.\n";
    return found.error;
  }
  // find walks the tree this function may change.
  auto& command = const_cast<Command&>(*found.command); // NOLINT(cppcoreguidelines-pro-type-const-cast)
  Error error;
  if (command.execute(found.args, error) == Outcome::kHelp) {
    out << command.HelpText();
    return {};
  }
  if (error) err << "Error: " << error.Message() << "\n" << command.UsageText() << "\n";
  return error;
}

Command::Outcome Command::execute(const std::vector<std::string>& args, Error& error) {
  std::vector<std::string> positional = args;
  if (parses_flags_) {
    auto parsed = flags_.Parse(args);
    if (!parsed) {
      error = parsed.error();
      return Outcome::kDone;
    }
    positional = std::move(*parsed);
    if (const auto help = flags_.GetBool("help"); help.ok() && *help) return Outcome::kHelp;
  }
  if (!Runnable()) return Outcome::kHelp;
  if (args_) {
    error = args_(*this, positional);
    if (error) return Outcome::kDone;
  }
  error = run_(*this, positional);
  return Outcome::kDone;
}

FlagSet Command::PreParse(const std::vector<std::string>& args) {
  Prepare();
  const Found found = Root().find(args);
  FlagSet flags = found.command->flags_.DetachedCopy();
  // Only the values the real parse takes: none when the command word is
  // unknown, and those before the first bad flag otherwise.
  if (!found.error && found.command->parses_flags_) (void)flags.Parse(found.args);
  return flags;
}

std::ostream& Command::Out() const {
  const Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : std::cout;
}

std::ostream& Command::Err() const {
  const Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : std::cerr;
}

} // namespace tessellon::cli
