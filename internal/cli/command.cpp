// The command tree itself: texts, setters, names and paths, the flags a
// command lists, and the preparation that completes a tree before a run.

#include "cli/command.h"

#include "base/text.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace tessellon::cli {

// Builds and queries a tree in which each parent owns its children and each child keeps a raw
// pointer back up, so names, paths and inherited flags are found by walking toward the root. The
// output streams and the built-ins marker are read from the root alone. Prepare copies persistent
// flags down into each command's own set, after which LocalFlags and InheritedFlags separate them
// again for the help listing.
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

Command::Command(std::string use, std::string shortText, std::string longText)
    : use_(std::move(use)), short_(std::move(shortText)), long_(std::move(longText)) {}

Command& Command::SetArgs(ArgsRule rule) {
  args_ = std::move(rule);
  return *this;
}

Command& Command::SetRun(RunFunc run) {
  run_ = std::move(run);
  return *this;
}

// `child` must not be null. The returned reference survives later additions, since the vector
// holds pointers and the command itself never moves.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Without a blank, find gives npos and substr keeps the whole text; "build IMAGE_NAME" gives
// "build".
std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

const Command& Command::Root() const { return rootOf(*this); }

std::string Command::CommandPath() const { return parent_ != nullptr ? parent_->CommandPath() + " " + Name() : Name(); }

std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use_ : use_;
  // A use text that already places "[flags]" itself doesn't get it twice.
  if (!flags_.All().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& child) { return child->IsAvailableCommand(); });
}

// Recurses through HasAvailableSubCommands, so a group without a run action whose subcommands are
// all hidden is unlisted too.
bool Command::IsAvailableCommand() const {
  if (hidden_ || isHelpCommand_) return false;
  return Runnable() || HasAvailableSubCommands();
}

std::vector<const Command*> Command::Commands() const {
  std::vector<const Command*> sorted;
  sorted.reserve(children_.size());
  for (const auto& child : children_) sorted.push_back(child.get());
  std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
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
    // Compares addresses, not names: a flag defined here under a name an ancestor also uses is
    // another object and stays local.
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
      // The walk starts at the nearest parent, so its flag wins over a farther one of the same
      // name, and a local flag hides both.
      if (!taken(inherited, flag->Name()) && !taken(local, flag->Name())) inherited.push_back(flag);
    }
  }
  return SortedByName(std::move(inherited));
}

void Command::Prepare() {
  Command& root = rootOf(*this);
  // Built-ins are added once and before the flags, so they get inherited flags and --help as well.
  // The flag pass runs on every call and thus reaches commands added since the last one.
  if (!root.builtinsAdded_) {
    root.addBuiltinCommands();
    root.builtinsAdded_ = true;
  }
  root.prepareFlags();
}

void Command::prepareFlags() {
  for (const Flag* flag : persistent_.All()) flags_.AddShared(persistent_.Shared(flag->Name()));
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const Flag* flag : p->persistent_.All()) flags_.AddShared(p->persistent_.Shared(flag->Name()));
  }
  // Checked only after the merge above, so an inherited "help" flag or a -h shorthand already in
  // use is respected; in the latter case the new flag gets '\0' instead of 'h'.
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

std::ostream& Command::Out() const {
  const Command& root = Root();
  // Any command in the tree writes to the root's stream, with standard output as the fallback
  // while none is set.
  return root.out_ != nullptr ? *root.out_ : std::cout;
}

std::ostream& Command::Err() const {
  const Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : std::cerr;
}

} // namespace tessellon::cli
