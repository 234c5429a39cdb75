// The candidates the hidden completion request commands print for a partly
// typed command line: command names, flag names or flag values, and a last
// line that tells the shell whether to complete file names.

#include "cli/command.h"

#include <utility>

namespace tessellon::cli {

namespace {

std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

} // namespace

std::string Command::completionCandidates(const std::vector<std::string>& line, bool descriptions) const {
  // The last word is the one being typed; the others are complete.
  std::vector<std::string> words = line;
  const std::string current = words.empty() ? std::string() : words.back();
  if (!words.empty()) words.pop_back();

  const Found<const Command> found = find(*this, words);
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
        if (value.starts_with(partial)) candidates.emplace_back(prefix + value, "");
      }
      break;
    case ValueCompletion::Kind::kFiles: mode = "files"; break;
    case ValueCompletion::Kind::kDirectories: mode = "dirs"; break;
    case ValueCompletion::Kind::kNone: break;
    }
  };
  auto completeCommands = [&](const Command& parent) {
    for (const Command* child : parent.Commands()) {
      if ((child->IsAvailableCommand() || child->is_help_command_) && child->Name().starts_with(current)) {
        candidates.emplace_back(child->Name(), child->Short());
      }
    }
  };

  const std::size_t equals = current.find('=');
  if (parsed.missing_value != nullptr) {
    completeValue(*parsed.missing_value, "", current);
  } else if (!parsed.terminated && current.starts_with("--") && equals != std::string::npos) {
    const Flag* flag = flags.Lookup(std::string_view(current).substr(2, equals - 2));
    if (flag != nullptr && flag->Kind() != FlagKind::kBool) {
      completeValue(*flag, current.substr(0, equals + 1), std::string_view(current).substr(equals + 1));
    }
  } else if (!parsed.terminated && current.starts_with("-")) {
    for (const Flag* flag : SortedByName(flags.All())) {
      // A flag already given is offered again only when it collects a list.
      if (flag->Changed() && flag->Kind() != FlagKind::kStringArray) continue;
      if (const std::string name = "--" + flag->Name(); name.starts_with(current)) {
        candidates.emplace_back(name, flag->Usage());
      }
      if (flag->Shorthand() != '\0') {
        if (const std::string name = std::string("-") + flag->Shorthand(); name.starts_with(current)) {
          candidates.emplace_back(name, flag->Usage());
        }
      }
    }
  } else if (cmd.is_help_command_) {
    // The arguments of help name a command; offer the next name of the path.
    const Command* topic = &Root();
    for (const auto& word : parsed.args) {
      if (topic == nullptr) break;
      topic = childOf(*topic, word);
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

} // namespace tessellon::cli
