#pragma once

// The parts every manual page is made of, from a command of the tree: the
// title, headings, tagged paragraphs and literal blocks, the name and
// synopsis lines, the flag items, the references to other pages, and the
// tidy-up of a finished page. Plain-text arguments are escaped here; roff
// arguments are taken as they are.

#include "pages.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::cli {
class Command;
class Flag;
} // namespace tessellon::cli

namespace tessellon::manpages {

// References to other pages: the name and the section.
using PageRefs = std::vector<std::pair<std::string_view, int>>;

// The page's title line, for section 1.
[[nodiscard]] std::string Header(std::string_view name, const ManualInfo& info);
// A heading and a subheading.
[[nodiscard]] std::string Section(std::string_view title);
[[nodiscard]] std::string Subsection(std::string_view title);
// A tagged paragraph; `markup` is roff, `body` plain text.
[[nodiscard]] std::string MarkupItem(std::string_view tag, std::string_view markup);
[[nodiscard]] std::string Item(std::string_view tag, std::string_view body);
// A literal block, right below the paragraph before it.
[[nodiscard]] std::string Literal(std::string_view lines);
// A reference to another page, as "\fBname\fR(1)".
[[nodiscard]] std::string PageRef(std::string_view page, int sectionNumber = 1);
// The items as prose: "a, b and c".
[[nodiscard]] std::string AndList(const std::vector<std::string>& items);
// SEE ALSO with `pages`, then `more`.
[[nodiscard]] std::string SeeAlso(PageRefs pages, const PageRefs& more = {});
// NAME: the program, then the command's short text, starting lower case as
// name lines do (unless it starts with an acronym), then `suffix` (roff).
[[nodiscard]] std::string NameLine(std::string_view program, const cli::Command& cmd, std::string_view suffix = "");
// The command's path as the user types it: the program's file name, then
// the names below the root.
[[nodiscard]] std::string TypedPath(std::string_view program, const cli::Command& cmd);
// The usage lines of a command as its help shows them, each as a synopsis
// line: the typed path in bold, the rest as placeholders.
[[nodiscard]] std::vector<std::string> SynopsisLines(std::string_view program, const cli::Command& cmd);
// SYNOPSIS with the lines, one below the other.
[[nodiscard]] std::string Synopsis(const std::vector<std::string>& lines);
// The listed subcommands and `help`, as help lists them.
[[nodiscard]] std::vector<const cli::Command*> ListedCommands(const cli::Command& cmd);
// The flags as help shows them: "-v, --verbose" or "--type stringArray",
// then the help text and its " (default ...)".
[[nodiscard]] std::string FlagItems(const std::vector<const cli::Flag*>& flags);
// The subcommand `name` of `parent` (`parent` itself when it has none).
[[nodiscard]] const cli::Command& Child(const cli::Command& parent, std::string_view name);
// A long text up to "Examples:", and the examples after it.
[[nodiscard]] std::pair<std::string, std::string> SplitExamples(const std::string& longText);
// DESCRIPTION: the command's own, from its help, without its examples.
[[nodiscard]] std::string Description(const cli::Command& cmd);
// What the `version` run action of the tree prints.
[[nodiscard]] std::string VersionOutput(cli::Command& root);
// The page with the paragraph macros dropped that directly follow a
// heading, where they would only repeat its paragraph break.
[[nodiscard]] Page Tidy(Page page);

} // namespace tessellon::manpages
