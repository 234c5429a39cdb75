// The help and usage texts: the description, the use lines, the command
// list and the flag lines.

#include "cli/command.h"

#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tessellon::cli {

namespace {

// Help lists command names at least this wide.
constexpr std::size_t kMinNamePadding = 11;

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string valueKindName(const Flag& flag) {
  switch (flag.Kind()) {
  case FlagKind::kBool: return "";
  case FlagKind::kString: return "string";
  case FlagKind::kStringArray: return "stringArray";
  }
  return "";
}

// One line per flag: its forms and value kind, padded to a common
// column three spaces past the longest, then the help text and default.
std::string flagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Flag* flag : flags) {
    std::string forms = flag->Shorthand() != '\0' ? fmt::format("  -{}, --{}", flag->Shorthand(), flag->Name())
                                                  : fmt::format("      --{}", flag->Name());
    if (const std::string kind = valueKindName(*flag); !kind.empty()) forms += " " + kind;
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
    out += padRight(forms, width + 3) + wrapped + "\n";
  }
  return out;
}

// The command list shows the available commands and the help command.
bool listedInHelp(const Command& command) { return command.IsAvailableCommand() || command.Name() == "help"; }

} // namespace

std::size_t Command::namePadding() const {
  std::size_t width = kMinNamePadding;
  if (parent_ == nullptr) return width;
  for (const auto& sibling : parent_->children_) {
    if (listedInHelp(*sibling)) width = std::max(width, sibling->Name().size());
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
      if (listedInHelp(*child)) text += "\n  " + padRight(child->Name(), child->namePadding()) + " " + child->Short();
    }
  }
  if (const auto local = LocalFlags(); !local.empty()) {
    text += "\n\nFlags:\n" + std::string(TrimRightUnicodeSpace(flagUsages(local)));
  }
  if (const auto inherited = InheritedFlags(); !inherited.empty()) {
    text += "\n\nGlobal Flags:\n" + std::string(TrimRightUnicodeSpace(flagUsages(inherited)));
  }
  if (listsCommands) {
    text += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string Command::HelpText() const {
  std::string text;
  const std::string& description = long_.empty() ? short_ : long_;
  if (!description.empty()) text = std::string(TrimRightUnicodeSpace(description)) + "\n\n";
  if (Runnable() || HasSubCommands()) text += UsageText();
  return text;
}

} // namespace tessellon::cli
