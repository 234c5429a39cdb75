// The parts every manual page is made of, from a command of the tree.

#include "sections.h"

#include "base/text.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "roff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tessellon::manpages {

namespace {

// One word of a usage line: "[flags]" with the placeholder in italics, an
// argument name in italics.
std::string usageWord(std::string_view word) {
  if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
    return "[" + Italic(word.substr(1, word.size() - 2)) + "]";
  }
  return Italic(word);
}

std::string_view typeName(cli::FlagKind kind) {
  switch (kind) {
  case cli::FlagKind::kString: return "string";
  case cli::FlagKind::kStringArray: return "stringArray";
  case cli::FlagKind::kBool: break;
  }
  return "";
}

// A flag as help shows it: "-v, --verbose" or "--type stringArray", then
// the help text and its " (default ...)".
std::string flagItem(const cli::Flag& flag) {
  std::string tag;
  if (flag.Shorthand() != '\0') tag = Bold(std::string("-") + flag.Shorthand()) + ", ";
  tag += Bold("--" + flag.Name());
  if (flag.Kind() != cli::FlagKind::kBool) tag += " " + Italic(typeName(flag.Kind()));
  return Item(tag, flag.Usage() + flag.DefaultSuffix());
}

} // namespace

std::string Header(std::string_view name, const ManualInfo& info) {
  const std::string title = ToUpperAscii(std::string(name));
  return fmt::format(".\\\" Written by tessellon-manpages from the command tree of the program.\n"
                     ".TH {} 1 {} \"tessellon {}\" \"User Commands\"\n"
                     // Paths and command names in the prose must not break:
                     // no hyphenation, also not at groff's paragraphs.
                     ".nh\n.nr HY 0\n",
                     title, info.date, info.version);
}

std::string Section(std::string_view title) { return fmt::format(".SH {}\n", title); }

std::string Subsection(std::string_view title) { return fmt::format(".SS {}\n", title); }

std::string MarkupItem(std::string_view tag, std::string_view markup) {
  return fmt::format(".TP\n{}\n{}\n", tag, markup);
}

std::string Item(std::string_view tag, std::string_view body) { return MarkupItem(tag, Escape(body)); }

std::string Literal(std::string_view lines) { return ".RS 4\n.EX\n" + Escape(lines) + "\n.EE\n.RE\n"; }

std::string PageRef(std::string_view page, int sectionNumber) {
  return fmt::format("{}({})", Bold(page), sectionNumber);
}

std::string AndList(const std::vector<std::string>& items) {
  if (items.size() < 2) return Join(items, "");
  const std::vector<std::string> head(items.begin(), items.end() - 1);
  return Join(head, ", ") + " and " + items.back();
}

std::string SeeAlso(PageRefs pages, const PageRefs& more) {
  pages.insert(pages.end(), more.begin(), more.end());
  std::string out = Section("SEE ALSO");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += fmt::format(".BR {} ({}){}\n", Escape(pages[i].first), pages[i].second, i + 1 < pages.size() ? "," : "");
  }
  return out;
}

std::string NameLine(std::string_view program, const cli::Command& cmd, std::string_view suffix) {
  std::string text = cmd.Short();
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Section("NAME") + Escape(program) + " \\- " + Escape(text) + std::string(suffix) + "\n";
}

std::string TypedPath(std::string_view program, const cli::Command& cmd) {
  const std::string path = cmd.CommandPath();
  const std::size_t blank = path.find(' ');
  return std::string(program) + (blank == std::string::npos ? "" : path.substr(blank));
}

std::vector<std::string> SynopsisLines(std::string_view program, const cli::Command& cmd) {
  std::vector<std::string> lines;
  const std::string typed = Bold(TypedPath(program, cmd));
  if (cmd.Runnable()) {
    const std::string useLine = cmd.UseLine();
    std::string line = typed;
    // The words after the command path: its arguments and " [flags]".
    std::istringstream rest(useLine.substr(cmd.CommandPath().size()));
    for (std::string word; rest >> word;) line += " " + usageWord(word);
    lines.push_back(line);
  }
  if (cmd.HasAvailableSubCommands()) lines.push_back(typed + " " + usageWord("[command]"));
  return lines;
}

std::string Synopsis(const std::vector<std::string>& lines) {
  std::string out = Section("SYNOPSIS");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ".br\n";
    out += lines[i] + "\n";
  }
  return out;
}

std::vector<const cli::Command*> ListedCommands(const cli::Command& cmd) {
  std::vector<const cli::Command*> listed;
  for (const cli::Command* child : cmd.Commands()) {
    if (!child->Hidden()) listed.push_back(child);
  }
  return listed;
}

std::string FlagItems(const std::vector<const cli::Flag*>& flags) {
  std::string out;
  for (const cli::Flag* flag : flags) out += flagItem(*flag);
  return out;
}

const cli::Command& Child(const cli::Command& parent, std::string_view name) {
  for (const cli::Command* c : parent.Commands()) {
    if (c->Name() == name) return *c;
  }
  return parent; // not reached with the program's trees
}

std::pair<std::string, std::string> SplitExamples(const std::string& longText) {
  const std::string marker = "Examples:\n";
  const std::size_t at = longText.starts_with(marker) ? 0 : longText.find("\n" + marker);
  if (at == std::string::npos) return {longText, ""};
  const std::size_t start = at == 0 ? 0 : at + 1;
  return {longText.substr(0, start), longText.substr(start + marker.size())};
}

std::string Description(const cli::Command& cmd) {
  const std::string text = cmd.Long().empty() ? cmd.Short() + "." : cmd.Long();
  return Section("DESCRIPTION") + TextToRoff(SplitExamples(text).first);
}

std::string VersionOutput(cli::Command& root) {
  std::ostringstream out;
  std::ostringstream err;
  (void)root.Execute({"version"}, out, err);
  return out.str();
}

Page Tidy(Page page) {
  std::string out;
  std::size_t pos = 0;
  bool afterHeading = false;
  while (pos < page.text.size()) {
    const std::size_t end = std::min(page.text.find('\n', pos), page.text.size() - 1) + 1;
    const std::string_view line = std::string_view(page.text).substr(pos, end - pos);
    if (!(afterHeading && line == ".PP\n")) out += line;
    afterHeading = line.starts_with(".SH ") || line.starts_with(".SS ");
    pos = end;
  }
  page.text = std::move(out);
  return page;
}

} // namespace tessellon::manpages
