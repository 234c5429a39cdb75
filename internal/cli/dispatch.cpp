// From a command line to a run: finding the command the words name,
// suggesting names for an unknown word, parsing the flags, applying the
// argument rule and echoing a failure.

#include "cli/command.h"

#include "base/text.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace tessellon::cli {

namespace {

// The code points of a word in lower case, Unicode letters included, so
// that suggestions ignore case and count characters, not bytes.
std::u32string lower(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    out.push_back(ToLowerCodePoint(DecodeUtf8(text, pos, length)));
    pos += length;
  }
  return out;
}

// Single-character edits from one word to the other.
std::size_t editDistance(std::u32string_view a, std::u32string_view b) {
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

// Whether a flag word, seen while looking for command names, takes the next
// word as its value: "--name" and "-x" without "=" whose flag is not on/off.
// An unknown flag is taken to have a value.
bool consumesNextWord(const FlagSet& flags, std::string_view word) {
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

// The position of the first word that is neither a flag nor a flag value,
// before any lone "--"; the number of words when there is none.
std::size_t firstCommandWord(const std::vector<std::string>& args, const FlagSet& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (consumesNextWord(flags, word)) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') return i;
  }
  return args.size();
}

} // namespace

std::string Command::suggestionsFor(std::string_view word) const {
  const std::u32string typed = lower(word);
  std::string block;
  for (const Command* child : Commands()) {
    if (!child->IsAvailableCommand()) continue;
    const std::u32string name = lower(child->Name());
    if (editDistance(typed, name) <= 2 || name.starts_with(typed)) block += "\t" + child->Name() + "\n";
  }
  return block.empty() ? block : "\n\nDid you mean this?\n" + block;
}

template <typename Self> Command::Found<Self> Command::find(Self& from, const std::vector<std::string>& args) {
  Found<Self> found{&from, args, {}};
  for (;;) {
    const std::size_t at = firstCommandWord(found.args, found.command->flags_);
    if (at == found.args.size()) break;
    Self* next = childOf(*found.command, found.args[at]);
    if (next == nullptr) break;
    found.args.erase(found.args.begin() + static_cast<std::ptrdiff_t>(at));
    found.command = next;
  }
  // Without a rule of its own, only the root refuses a word that names no
  // command; lower commands with subcommands show their help instead.
  const Command& command = *found.command;
  if (!command.args_ && command.HasSubCommands() && command.parent_ == nullptr) {
    if (const std::size_t at = firstCommandWord(found.args, command.flags_); at < found.args.size()) {
      const std::string& word = found.args[at];
      found.error = Errorf("unknown command {} for {}{}", Quote(word), Quote(command.CommandPath()),
                           command.suggestionsFor(word));
    }
  }
  return found;
}

// The help command and completion look commands up on a const tree,
// Execute on its own mutable one.
template Command::Found<Command> Command::find(Command& from, const std::vector<std::string>& args);
template Command::Found<const Command> Command::find(const Command& from, const std::vector<std::string>& args);

Error Command::Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (parent_ != nullptr) return rootOf(*this).Execute(args, out, err);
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

  const Found<Command> found = find(*this, args);
  if (found.error) {
    err << "Error: " << EscapeControls(found.error.Message(), Layout::kKept) << "\n"
        << "Run '" << found.command->CommandPath() << " --help' for usage.\n";
    return found.error;
  }
  Command& command = *found.command;
  const Result<Outcome> outcome = command.execute(found.args);
  if (outcome.ok() && *outcome == Outcome::kHelp) {
    out << command.HelpText();
    return {};
  }
  // What the run action wrote stands before the echo on the other stream.
  out.flush();
  // A run action's message may name the user's words (a path in its
  // cause); the lines of a message made to span them stay.
  if (!outcome) {
    err << "Error: " << EscapeControls(outcome.error().Message(), Layout::kKept) << "\n" << command.UsageText() << "\n";
  }
  return outcome.error();
}

Result<Command::Outcome> Command::execute(const std::vector<std::string>& args) {
  std::vector<std::string> positional = args;
  if (parsesFlags_) {
    auto parsed = flags_.Parse(args);
    if (!parsed) return parsed.error();
    positional = std::move(*parsed);
    if (flags_.IsOn("help")) return Outcome::kHelp;
  }
  if (!Runnable()) return Outcome::kHelp;
  if (args_) {
    if (Error err = args_(*this, positional)) return err;
  }
  if (Error err = run_(*this, positional)) return err;
  return Outcome::kDone;
}

FlagSet Command::PreParse(const std::vector<std::string>& args) {
  Prepare();
  const Found<const Command> found = find(Root(), args);
  FlagSet flags = found.command->flags_.DetachedCopy();
  // Only the values the real parse takes: none when the command word is
  // unknown, and those before the first bad flag otherwise.
  if (!found.error && found.command->parsesFlags_) (void)flags.Parse(found.args);
  return flags;
}

} // namespace tessellon::cli
