// The candidates the hidden completion request commands print for a partly
// typed command line: command names, flag names or flag values, and a last
// line that tells the shell whether to complete file names.

#include "cli/command.h"

#include <utility>

namespace tessellon::cli {

// What a request prints: the candidates, each with its description, and how
// the shell should complete file names.
struct Candidates {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string_view mode = "nofiles";
};

namespace {

std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

// The values a flag offers that start with `partial`, each after `prefix`;
// or the file or directory names the shell is to offer.
void addFlagValues(const Flag& flag, std::string_view prefix, std::string_view partial, Candidates& candidates) {
  const ValueCompletion& completion = flag.Completion();
  switch (completion.kind) {
  case ValueCompletion::Kind::kValues:
    for (const auto& value : completion.values) {
      if (value.starts_with(partial)) candidates.entries.emplace_back(std::string(prefix) + value, "");
    }
    break;
  case ValueCompletion::Kind::kFiles: candidates.mode = "files"; break;
  case ValueCompletion::Kind::kDirectories: candidates.mode = "dirs"; break;
  case ValueCompletion::Kind::kNone: break;
  }
}

// The values of the flag a "--name=partial" word names, each after
// "--name="; nothing for an unknown or on/off flag.
void addValuesAfterEquals(const FlagSet& flags, std::string_view typed, Candidates& candidates) {
  const std::size_t equals = typed.find('=');
  const Flag* flag = flags.Lookup(typed.substr(2, equals - 2));
  if (flag != nullptr && flag->Kind() != FlagKind::kBool) {
    addFlagValues(*flag, typed.substr(0, equals + 1), typed.substr(equals + 1), candidates);
  }
}

// The long and short forms of the flags that start with the typed word.
void addFlagNames(const FlagSet& flags, std::string_view typed, Candidates& candidates) {
  for (const Flag* flag : SortedByName(flags.All())) {
    // A flag already given is offered again only when it collects a list.
    if (flag->Changed() && flag->Kind() != FlagKind::kStringArray) continue;
    if (std::string name = "--" + flag->Name(); name.starts_with(typed)) {
      candidates.entries.emplace_back(std::move(name), flag->Usage());
    }
    if (flag->Shorthand() != '\0') {
      if (std::string name = std::string("-") + flag->Shorthand(); name.starts_with(typed)) {
        candidates.entries.emplace_back(std::move(name), flag->Usage());
      }
    }
  }
}

} // namespace

void Command::addCommandNames(const Command& parent, std::string_view typed, Candidates& candidates) {
  for (const Command* child : parent.Commands()) {
    if ((child->IsAvailableCommand() || child->isHelpCommand_) && child->Name().starts_with(typed)) {
      candidates.entries.emplace_back(child->Name(), child->Short());
    }
  }
}

void Command::addHelpTopics(const std::vector<std::string>& path, std::string_view typed,
                            Candidates& candidates) const {
  // The arguments of help name a command; offer the next name of the path.
  const Command* topic = &Root();
  for (const auto& word : path) {
    if (topic == nullptr) break;
    topic = childOf(*topic, word);
  }
  if (topic != nullptr) addCommandNames(*topic, typed, candidates);
}

std::string Command::completionCandidates(const std::vector<std::string>& line, Descriptions descriptions) const {
  // The last word is the one being typed; the others are complete.
  std::vector<std::string> words = line;
  const std::string typed = words.empty() ? std::string() : words.back();
  if (!words.empty()) words.pop_back();

  const Found<const Command> found = find(*this, words);
  const Command& cmd = *found.command;
  // A copy, so that completing leaves the tree's flag values alone.
  FlagSet flags = cmd.flags_.DetachedCopy();
  const LenientParse parsed = cmd.parsesFlags_ ? flags.ParseLenient(found.args) : LenientParse{found.args};

  Candidates candidates;
  if (parsed.missingValue != nullptr) {
    addFlagValues(*parsed.missingValue, "", typed, candidates);
  } else if (!parsed.terminated && typed.starts_with("--") && typed.find('=') != std::string::npos) {
    addValuesAfterEquals(flags, typed, candidates);
  } else if (!parsed.terminated && typed.starts_with("-")) {
    addFlagNames(flags, typed, candidates);
  } else if (cmd.isHelpCommand_) {
    addHelpTopics(parsed.args, typed, candidates);
  } else if (parsed.args.empty()) {
    addCommandNames(cmd, typed, candidates);
  }

  std::string out;
  for (const auto& [value, description] : candidates.entries) {
    out += value;
    if (descriptions == Descriptions::kShown && !description.empty()) out += "\t" + firstLine(description);
    out += "\n";
  }
  return out + ":" + std::string(candidates.mode) + "\n";
}

} // namespace tessellon::cli
