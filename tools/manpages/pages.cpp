/*
 * Builds the text of six manual pages in roff from the command trees of the two programs. Small
 * helpers each return one finished fragment, such as a heading, a paragraph or a tagged item; a
 * page function joins them in page order, and ManualPages prepares the trees, calls the page
 * functions and tidies each result. Usage lines, flags, short and long texts and many limits and
 * paths come from the programs' own data, while the prose around them is written by hand and has
 * to follow the programs' behaviour. Plain text goes through Escape once, whereas the results of
 * Bold, Italic and pageRef are roff already and must not be escaped again.
 */
#include "pages.h"

#include "base/text.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "config/build_values.h"
#include "config/config.h"
#include "definitions.h"
#include "roff.h"
#include "ux/troubleshooting.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>
#include <utility>

namespace tessellon::manpages {

namespace {

constexpr std::string_view kExampleImage = "registry.tessellon.dev/tessellon/debian-bootc:latest";

// The page's title line, for section 1.
std::string header(std::string_view name, const ManualInfo& info) {
  // Manual page titles are upper case by convention: tessellon-build becomes TESSELLON-BUILD.
  const std::string title = ToUpperAscii(std::string(name));
  // The first line of the result is a roff comment. In the title line the version sits inside
  // quotes because it shares an argument with a blank, while the date stands unquoted and so has
  // to be a single word.
  return fmt::format(".\\\" Written by tessellon-manpages from the command tree of the program.\n"
                     ".TH {} 1 {} \"tessellon {}\" \"User Commands\"\n"
                     // Paths and command names in the prose must not break:
                     // no hyphenation, also not at groff's paragraphs.
                     ".nh\n.nr HY 0\n",
                     title, info.date, info.version);
}

// The title goes in as it stands, without Escape, and the newline ends the macro's argument.
std::string section(std::string_view title) { return fmt::format(".SH {}\n", title); }

std::string subsection(std::string_view title) { return fmt::format(".SS {}\n", title); }

// A paragraph of plain text.
std::string para(std::string_view text) { return ".PP\n" + Escape(text) + "\n"; }

// A tagged paragraph; `body` is plain text, `markup` roff.
std::string markupItem(std::string_view tag, std::string_view markup) {
  // The macro takes exactly the next line as the tag and what follows as the body, so the tag must
  // not contain a newline.
  return fmt::format(".TP\n{}\n{}\n", tag, markup);
}

// Escapes the body only. The tag has to be roff already, which is why callers wrap it in Bold or
// Italic.
std::string item(std::string_view tag, std::string_view body) { return markupItem(tag, Escape(body)); }

// A literal block, right below the paragraph before it.
std::string literal(std::string_view lines) { return ".RS 4\n.EX\n" + Escape(lines) + "\n.EE\n.RE\n"; }

// A reference to another page, as "\fBname\fR(1)".
std::string pageRef(std::string_view page, int sectionNumber = 1) {
  return fmt::format("{}({})", Bold(page), sectionNumber);
}

// The items as prose: "a, b and c".
std::string andList(const std::vector<std::string>& items) {
  // An empty list gives an empty string and a single item stands alone; the code below needs a
  // last item and something before it.
  if (items.size() < 2) return Join(items, "");
  // Everything but the last item: for a, b, c the head joins to "a, b" and the result is "a, b and
  // c"; for two items there is no comma at all.
  const std::vector<std::string> head(items.begin(), items.end() - 1);
  return Join(head, ", ") + " and " + items.back();
}

using PageRefs = std::vector<std::pair<std::string_view, int>>;

// The APT pages that say what the generated configuration and source list mean.
const PageRefs kAptPages = {{"apt-cache", 8}, {"apt.conf", 5}, {"sources.list", 5}};

// The first list is taken by value because the second is appended to this copy; kAptPages itself
// stays as it is for the next page.
std::string seeAlso(PageRefs pages, const PageRefs& more = {}) {
  pages.insert(pages.end(), more.begin(), more.end());
  std::string out = section("SEE ALSO");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The macro alternates bold and roman without a blank between its arguments, so the name is
    // bold and "(8)," follows it directly in roman. The last entry gets no comma.
    out += fmt::format(".BR {} ({}){}\n", Escape(pages[i].first), pages[i].second, i + 1 < pages.size() ? "," : "");
  }
  return out;
}

// The name line's description: the short text, starting lower case as
// names lines do (unless it starts with an acronym).
std::string nameLine(std::string_view program, const cli::Command& cmd, std::string_view suffix = "") {
  // Works on a copy of the short text, as only the NAME section wants the changed first letter.
  std::string text = cmd.Short();
  // Needs two characters to tell a word from an acronym: "Build" has a lower-case second letter
  // and becomes "build", "OSBuild" has not and stays. The casts are required because the character
  // functions are undefined for negative char values.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  // The escaped hyphen between name and description is the separator that manual page indexers
  // look for in this section.
  return section("NAME") + Escape(program) + " \\- " + Escape(text) + Escape(suffix) + "\n";
}

// The command's path as the user types it: the program's file name, then
// the names below the root.
std::string typedPath(std::string_view program, const cli::Command& cmd) {
  // The tree's own path starts with the root's name, which need not be the file name: with the
  // program tessellon-minimal, "tessellon build" becomes "tessellon-minimal build". A path without
  // a blank is the root itself and yields just the program.
  const std::string path = cmd.CommandPath();
  const std::size_t blank = path.find(' ');
  return std::string(program) + (blank == std::string::npos ? "" : path.substr(blank));
}

// One word of a usage line: "[flags]" with the placeholder in italics, an
// argument name in italics.
std::string usageWord(std::string_view word) {
  // The length test keeps a bare "[]" from losing its middle. For "[flags]" the brackets stay in
  // the normal font and only "flags" is italic; other words are italic as a whole.
  if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
    return "[" + Italic(word.substr(1, word.size() - 2)) + "]";
  }
  return Italic(word);
}

// The usage lines of a command as its help shows them, each as a synopsis
// line: the typed path in bold, the rest as placeholders.
std::vector<std::string> synopsisLines(std::string_view program, const cli::Command& cmd) {
  // A command gets up to two lines: one when it can run, one when it has subcommands to show. One
  // that does neither yields an empty list.
  std::vector<std::string> lines;
  const std::string typed = Bold(typedPath(program, cmd));
  if (cmd.Runnable()) {
    // Has to begin with the command path, since that many characters are cut off below. What
    // remains, such as " IMAGE_NAME [flags]", is then split at white space.
    const std::string useLine = cmd.UseLine();
    std::string line = typed;
    // The words after the command path: its arguments and " [flags]".
    std::istringstream rest(useLine.substr(cmd.CommandPath().size()));
    for (std::string word; rest >> word;) line += " " + usageWord(word);
    lines.push_back(line);
  }
  // Written in the same form as the other placeholders, so the brackets stay roman and "command"
  // turns italic.
  if (cmd.HasAvailableSubCommands()) lines.push_back(typed + " " + usageWord("[command]"));
  return lines;
}

// Roff fills successive text lines into one paragraph, so a break request goes between two usage
// lines; the first needs none after the heading.
std::string synopsis(const std::vector<std::string>& lines) {
  std::string out = section("SYNOPSIS");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ".br\n";
    out += lines[i] + "\n";
  }
  return out;
}

// The listed subcommands and `help`, as help lists them.
std::vector<const cli::Command*> listedCommands(const cli::Command& cmd) {
  // The pointers refer into the tree and are usable only as long as it exists.
  std::vector<const cli::Command*> listed;
  for (const cli::Command* child : cmd.Commands()) {
    if (!child->Hidden()) listed.push_back(child);
  }
  return listed;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. A switch flag has no type to show, hence the empty name.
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
  // The tag is put together from roff pieces, while the usage text stays plain until item escapes
  // it.
  std::string tag;
  // A null character as shorthand means that the flag has only its long name.
  if (flag.Shorthand() != '\0') tag = Bold(std::string("-") + flag.Shorthand()) + ", ";
  tag += Bold("--" + flag.Name());
  // An on/off flag is shown without a type, because it needs no value after it.
  if (flag.Kind() != cli::FlagKind::kBool) tag += " " + Italic(typeName(flag.Kind()));
  return item(tag, flag.Usage() + flag.DefaultSuffix());
}

// No flags give an empty string, so callers can append the result without testing the list first.
std::string flagItems(const std::vector<const cli::Flag*>& flags) {
  std::string out;
  for (const cli::Flag* flag : flags) out += flagItem(*flag);
  return out;
}

// Describes the parser's rules by hand and opens the options of each page; a change in how flags
// are parsed has to be repeated here.
constexpr std::string_view kFlagSyntax =
    "Flags accept --name value and --name=value; an on/off flag takes no value (--librepo=false turns it off). "
    "A stringArray flag takes one value per occurrence, without splitting at commas: the first occurrence "
    "replaces the default list, later ones add to it. A lone -- ends the flags.";

// OPTIONS of a one-command page: the command's flags, then the inherited
// ones under their own heading, as in help.
std::string options(const cli::Command& cmd) {
  // For pages that cover a single command. Pages that also list the flags of subcommands put this
  // section together themselves.
  std::string out = section("OPTIONS") + para(kFlagSyntax) + flagItems(cmd.LocalFlags());
  // The heading depends on there being inherited flags, so that no empty subsection is left
  // behind.
  if (const auto inherited = cmd.InheritedFlags(); !inherited.empty()) {
    out += subsection("Global flags") + flagItems(inherited);
  }
  return out;
}

// Returns a reference into the tree. A name that is not found gives the parent itself, so a
// command renamed in the program has to be renamed in the page functions as well.
const cli::Command& child(const cli::Command& parent, std::string_view name) {
  for (const cli::Command* c : parent.Commands()) {
    if (c->Name() == name) return *c;
  }
  return parent; // not reached with the program's trees
}

// The long text up to "Examples:" and the examples after it.
std::pair<std::string, std::string> splitExamples(const std::string& longText) {
  const std::string marker = "Examples:\n";
  // The marker counts only at the start of a line, either at the very beginning of the text or
  // right after a newline; the word inside a sentence does not split it.
  const std::size_t at = longText.starts_with(marker) ? 0 : longText.find("\n" + marker);
  if (at == std::string::npos) return {longText, ""};
  // A match is found at the newline before the marker, so the marker starts one further on. For
  // "Text\nExamples:\nx" the match is at 4 and start is 5, which gives the halves "Text\n" and
  // "x".
  const std::size_t start = at == 0 ? 0 : at + 1;
  return {longText.substr(0, start), longText.substr(start + marker.size())};
}

std::string description(const cli::Command& cmd) {
  // The short text has no full stop of its own, so one is added when it has to stand in for a
  // missing long text.
  const std::string text = cmd.Long().empty() ? cmd.Short() + "." : cmd.Long();
  // Only the part before the examples is used; rootPage fetches the other half for its EXAMPLES
  // section, and the other pages write their own.
  return section("DESCRIPTION") + TextToRoff(splitExamples(text).first);
}

// What a `version` run action prints.
std::string versionOutput(cli::Command& root) {
  // Runs the real command, so the quoted lines are what the program prints. Both streams are
  // captured: standard output is returned, and error text is dropped instead of appearing in the
  // build's output.
  std::ostringstream out;
  std::ostringstream err;
  (void)root.Execute({"version"}, out, err);
  return out.str();
}

// ---- The shared parts of the build pages. ----

// The search path's places by their number; the texts say "four" and which
// one is in the home directory.
static_assert(config::kSearchPath.size() == 4 && config::kSearchPath[2].starts_with("~/"));

// The place of the search path in the home directory, and the last one.
const std::string_view kHomeConfig = config::kSearchPath[2];
// The assertion above backs both indices: with four places, 3 is the last, and place 2 is checked
// to lie in the home directory.
const std::string_view kSystemConfig = config::kSearchPath[3];

std::string configSearchItems() {
  // Items follow the order of the search, since the first file that exists wins. The ordinal words
  // are fixed text, which is why the number of places is asserted.
  const auto& places = config::kSearchPath;
  return item(Italic(places[0]), "The first place of the configuration search path.") +
         item(Italic(places[1]), "The second place.") +
         item(Italic(places[2]), "The third place, in the home directory.") +
         item(Italic(places[3]), "The last place. Without --config the first of these four files that exists is the "
                                 "configuration.");
}

// Shared by the root, build and minimal pages, so a statement here has to hold for both programs.
// APTCACHE and NAME stand for what the user passes. Items with a font change inside the sentence
// go through markupItem, as item would escape the change along with the text.
std::string buildFileItems(const ManualInfo& info) {
  return configSearchItems() +
         item(Italic("./output/manifest.json"),
              "The manifest; the directory is created when missing, and an existing file is replaced whole (it is "
              "rewritten in place only where the directory takes no new file or the file is a mount point).") +
         markupItem(Italic("APTCACHE/apt.conf") + ", " + Italic("APTCACHE/sources.list"),
                    Escape("The APT configuration and the Debian trixie source list that apt-cache runs under, "
                           "written into the APT cache directory named by --aptcache (") +
                        Italic(config::kDefaultAptCache) +
                        " by default); the directory is created when missing, and a file that already holds what "
                        "would be written is left as it is.") +
         markupItem(Italic("APTCACHE/.tessellon.lock"),
                    "An empty file of mode 0600 that one build at a time holds while it resolves. A build that "
                    "finds it held says so and waits up to a minute, then falls back to the placeholder "
                    "resolution with a warning.") +
         item(Italic("/tmp/container-root/NAME"),
              "The container root: a small APT tree in a directory named after the last element of the image "
              "reference. When /tmp/container-root is missing it is made with mode 1777, as /tmp, so that "
              "every user may have container roots there.") +
         item(Italic(fmt::format("{}/debian-trixie.yaml", config::kDefaultDistroDefPath)),
              "The package definitions that --distro-def-path names by default, relative to the working "
              "directory.") +
         item(Italic(info.paths.defs + "/debian-trixie.yaml"), "The installed package definitions.") +
         item(Italic(info.paths.examples + "/registry.yaml"), "The installed example configuration.") +
         para("Nothing the program writes is removed afterwards.");
}

// The PATH item of the commands that run the host checks: the required
// tools, then ping.
std::string hostProgramsPath() {
  // Taken from the table of required tools, so a tool added there appears in the manual too. Ping
  // is appended by hand because the network checks use it and the required list does not supply
  // it. Two tools a and b would give "Where a, b and ping are looked for."
  std::vector<std::string> programs;
  programs.reserve(ux::kRequiredTools.size() + 1);
  for (const ux::RequiredTool& tool : ux::kRequiredTools) programs.emplace_back(tool.name);
  programs.emplace_back("ping");
  return fmt::format("Where {} are looked for.", andList(programs));
}

// The programs a page's command looks for on PATH.
enum class Tools { kAptCache, kAptCacheAndHostChecks };

// Whether the page's program builds without a configuration file.
enum class Configuration { kOptional, kRequired };

// Used by the pages of commands that build a manifest. The diagnose and version pages write their
// own section, because the APT_CONFIG entry does not concern them.
std::string environment(Tools tools) {
  std::string out = section("ENVIRONMENT");
  out += markupItem(Bold("HOME"), "The home directory, for " + Italic(kHomeConfig) + ".");
  // The full program can run the host checks before a build and so looks for more programs than
  // the minimal one, which needs only apt-cache.
  out += item(Bold("PATH"),
              tools == Tools::kAptCacheAndHostChecks ? hostProgramsPath() : "Where apt-cache is looked for.");
  // The body is roff because of the bold names inside it, so nothing escapes it later and the
  // hyphen of apt-cache is written in its escaped form by hand.
  out += markupItem(Bold("APT_CONFIG"),
                    "Not read. Each apt\\-cache child process gets the program's whole environment with " +
                        Bold("APT_CONFIG") + " set to the generated " + Italic("APTCACHE/apt.conf") +
                        ", in place of any value it had, and " + Bold("LC_ALL") +
                        "=C, so that its answers read the same in every locale.");
  // Closes the list, so a variable that the programs start to read needs an entry above this
  // sentence.
  return out + para("No other environment variable is read.");
}

std::string definitionsPara(const ManualInfo& info) {
  // The fallback packages and the default directory come from the program's own constants, and
  // only the installed directory depends on the flags of this tool. The whole text is formatted
  // first and then escaped once by para.
  return para(
      fmt::format("The package set of an image type comes from the file debian-trixie.yaml in the first directory of "
                  "--distro-def-path whose file has an entry for it; without one the program warns and uses the list "
                  "{}. The default directory, {}, is relative to the working "
                  "directory: an installed program is pointed at the installed definitions with --distro-def-path {}.",
                  Join(image::DefaultPackages(), ", "), config::kDefaultDistroDefPath, info.paths.defs));
}

std::string configurationPara(const ManualInfo& info, Configuration configuration) {
  // Just the end of the first sentence differs between the programs; the rest holds for both. The
  // home and system places are named here because those are where a user would copy the example
  // to.
  return para(
      fmt::format("The configuration file names the container registry and the templates and Debian versions the "
                  "build requires{}. Without --config the first file of the search path under FILES is used. An "
                  "example is installed as {}/registry.yaml: name it with --config, or copy it to "
                  "{} or {}.",
                  configuration == Configuration::kRequired ? "; this program does not build without one"
                                                            : "; the program runs without one",
                  info.paths.examples, kHomeConfig, kSystemConfig));
}

// Stands on the build page alone; the root and minimal pages refer to tessellon-build(1) for it.
// The stage names are plain prose, so a change of the manifest template has to be carried over by
// hand.
std::string manifestCaveat() {
  return subsection("What the manifest is") +
         para("The manifest is a fixed template of OSBuild stages whose package list is filled in: a build "
              "pipeline with one APT stage (org.osbuild.apt) that holds the resolved package names, and an image "
              "pipeline that partitions a raw disk file as GPT (org.osbuild.sfdisk), makes two ext4 file systems "
              "(org.osbuild.mkfs.ext4) and installs GRUB (org.osbuild.grub2.install). Nothing else in it depends "
              "on the inputs.") +
         para("Current OSBuild releases do not accept the manifest as it stands: org.osbuild.apt and "
              "org.osbuild.grub2.install are not stages OSBuild ships, org.osbuild.sfdisk and "
              "org.osbuild.mkfs.ext4 require a \"uuid\" option, and the loopback device takes no \"partitions\" "
              "option. tessellon does not build the disk image itself.");
}

// What apt-cache reads under the generated configuration: it names only the
// source list, so the machine's own lists and source parts stay in effect.
std::string packageSourcesSection() {
  // Follows from the generated APT configuration naming a source list and nothing else: if it also
  // set the source parts or the list directory, both paragraphs would have to change.
  return subsection("Where the package names come from") +
         para("apt-cache answers from the machine tessellon runs on, and nothing is downloaded. The generated "
              "sources.list takes the place of the machine's /etc/apt/sources.list; the machine's source parts "
              "in /etc/apt/sources.list.d stay in effect, and apt-cache reads the package lists the machine's "
              "APT has fetched for them. The generated sources.list adds the Debian trixie entries, but without "
              "their package lists, which nothing here fetches, nothing is read from them.") +
         para("On a machine that is not Debian trixie a trixie manifest therefore lists that machine's dependency "
              "names (on Debian 12, Debian 12's). For trixie's names, run tessellon build on trixie or in a trixie "
              "container.");
}

// The default cache directory is made in the root directory.
std::string aptCacheSection() {
  // One positional argument fills the path in three places, so the quoted error always names the
  // same directory as the text around it. The quoted wording is that of the directory check, whose
  // "Cannot create APT cache directory: mkdir" form the validator tests also expect.
  return subsection("Users who are not root") +
         para(fmt::format("The default APT cache directory, {0}, needs root. For anyone else the input check stops "
                          "the build with \"Cannot create APT cache directory: mkdir {0}: permission denied\"; where "
                          "{0} exists but cannot be written, the resolution falls back to the placeholder resolution "
                          "with a warning. A user who is not root passes --aptcache a directory of their own, such as "
                          "--aptcache ~/.cache/tessellon/aptcache; it is created when missing.",
                          config::kDefaultAptCache));
}

// Both texts are plain, as item escapes them; the pages describe 0 and 1 and no other status.
std::string exitStatus(std::string_view success, std::string_view failure) {
  return section("EXIT STATUS") + item(Bold("0"), success) + item(Bold("1"), failure);
}

// The backslashes at the line ends are shell continuations. They reach the page through Escape in
// literal, because roff would itself take a backslash before a newline as a continuation and join
// the lines.
std::string buildExample(std::string_view program, const ManualInfo& info, std::string_view image) {
  return literal(fmt::format("{} build \\\n"
                             "    --config {}/registry.yaml \\\n"
                             "    --distro-def-path {} \\\n"
                             "    --aptcache \"$HOME/.cache/tessellon/aptcache\" \\\n"
                             "    {}",
                             program, info.paths.examples, info.paths.defs, image));
}

// For the root and build pages. The diagnose, version and completion pages give their own text,
// since they fail for fewer reasons.
constexpr std::string_view kFullFailure =
    "Any error: an unknown command or flag, a bad flag value, a wrong number of arguments, or a failed command. "
    "The parser writes \"Error:\", the message and the command's usage to standard error; the explanation "
    "follows on standard output.";

// ---- The pages. ----

// The title, name, synopsis and description of the page of one command of
// the full program.
std::string commandPageHead(std::string_view page, const cli::Command& cmd, const ManualInfo& info) {
  // The page name serves as title and in NAME, where it is hyphenated, while the synopsis shows
  // the command as typed: tessellon-build against "tessellon build". The root and completion pages
  // do not use this, because they add the usage lines of subcommands.
  return header(page, info) + nameLine(page, cmd) + synopsis(synopsisLines("tessellon", cmd)) + description(cmd);
}

Page rootPage(const cli::Command& root, const ManualInfo& info) {
  // The commands are walked before any text is joined, because the synopsis near the top already
  // needs the usage lines of each one. The command list built in the same pass is appended further
  // down.
  std::vector<std::string> lines = synopsisLines("tessellon", root);
  std::string commands = subsection("Commands");
  for (const cli::Command* cmd : listedCommands(root)) {
    for (std::string& line : synopsisLines("tessellon", *cmd)) lines.push_back(std::move(line));
    // The short text is escaped here and the page reference added afterwards as roff, so the whole
    // goes to markupItem, which does not escape again.
    std::string body = Escape(cmd->Short() + ".");
    // Only help is without a page of its own. A new listed command is referred to as
    // tessellon-NAME, so it also needs a page function and an entry in ManualPages.
    if (cmd->Name() != "help") body += " See " + pageRef("tessellon-" + cmd->Name()) + ".";
    commands += markupItem(Bold(cmd->Name()), body);
  }

  std::string text = header("tessellon", info) + nameLine("tessellon", root) + synopsis(lines) + description(root);
  text += para("tessellon turns the reference of a Debian bootc container image into ./output/manifest.json, an "
               "OSBuild manifest for a GPT disk with two ext4 file systems and GRUB, filled with the Debian "
               "packages of the requested image type. It resolves those packages with the machine's apt-cache "
               "under an APT configuration of its own, and falls back to a placeholder resolution when that "
               "fails, so a manifest is written whenever the inputs are acceptable. It does not build the disk "
               "image; tessellon-build(1) says what the manifest is and is not.");
  text += para("The program checks its inputs before any work, reports progress step by step, and explains "
               "every failure with a context, a suggestion and a help address. Results, help and explanations "
               "go to standard output; log lines, the parser's error echo and the usage after an error go to "
               "standard error. tessellon-minimal(1) is the reduced program with plain messages.");
  text += commands;
  // Built from the local flags of the root alone; the paragraph after it explains that these are
  // accepted below the root as well.
  text += section("OPTIONS") + para(kFlagSyntax) + flagItems(root.LocalFlags());
  text += para("The flags --verbose, --debug and --diagnose are accepted by every command, before or after the "
               "command name. --debug gives the same verbose output as --verbose and adds no log lines; "
               "--diagnose makes build run the checks of tessellon-diagnose(1) first.");
  text += exitStatus("The command succeeded, or help was shown.", kFullFailure);
  text += section("FILES") + buildFileItems(info);
  text += environment(Tools::kAptCacheAndHostChecks);
  // The second half of the root's long text, which description leaves out.
  text += section("EXAMPLES") + ExamplesToRoff(splitExamples(root.Long()).second);
  text += para("Write the manifest with the installed definitions and example configuration:") +
          buildExample("tessellon", info, kExampleImage);
  text += seeAlso({{"tessellon-build", 1},
                   {"tessellon-diagnose", 1},
                   {"tessellon-version", 1},
                   {"tessellon-completion", 1},
                   {"tessellon-minimal", 1}},
                  kAptPages);
  return {"tessellon", text};
}

// Explains the manifest for the other pages too, which is why the definitions, package source,
// cache and caveat parts come together here.
Page buildPage(const cli::Command& root, const ManualInfo& info) {
  const cli::Command& build = child(root, "build");
  std::string text = commandPageHead("tessellon-build", build, info);
  // The order of the checks is part of what the page promises: the first bad input decides which
  // error the user sees, so a reordering in the program has to be repeated in this sentence.
  text += para("tessellon build writes ./output/manifest.json for the container image reference IMAGE_NAME. "
               "With --diagnose it runs the host checks of tessellon-diagnose(1) first and stops on a critical "
               "finding. It then checks its inputs in a fixed order (the reference, the image types, the "
               "architecture, the root file system type, the APT cache directory, which it creates when "
               "missing, the configuration file and the definition directories) and stops at the first bad "
               "one. Four progress steps follow: validation, config, manifest and output.");
  text += para("For the manifest it prepares the container root below /tmp/container-root, writes apt.conf and "
               "sources.list for Debian trixie into the APT cache directory, and resolves the package set of "
               "the first image type with apt-cache depends and apt-cache show. When that resolution fails for "
               "any reason it warns and uses a placeholder resolution instead.");
  // Optional, because the full program also builds without a configuration file; the minimal page
  // passes the other value.
  text += definitionsPara(info) + configurationPara(info, Configuration::kOptional);
  text += packageSourcesSection() + aptCacheSection();
  text += manifestCaveat();
  text += options(build);
  text += exitStatus("The manifest was written, or help was shown.", kFullFailure);
  text += section("FILES") + buildFileItems(info);
  text += environment(Tools::kAptCacheAndHostChecks);
  text += section("EXAMPLES") + para("Write the manifest for the example image:") +
          literal(fmt::format("tessellon build {}", kExampleImage)) +
          para("The same with the installed definitions and example configuration, and an APT cache directory "
               "of the user's:") +
          buildExample("tessellon", info, kExampleImage) + para("Pick the ami package set and show every step:") +
          literal(fmt::format("tessellon build --verbose --type ami \\\n    {}", kExampleImage));
  text += seeAlso({{"tessellon", 1}, {"tessellon-diagnose", 1}, {"tessellon-minimal", 1}}, kAptPages);
  return {"tessellon-build", text};
}

Page diagnosePage(const cli::Command& root, const ManualInfo& info) {
  const cli::Command& diagnose = child(root, "diagnose");
  std::string text = commandPageHead("tessellon-diagnose", diagnose, info);
  // Lists the Debian packages and not the tool names, as these are what a fix tells the user to
  // install; the tool names appear under ENVIRONMENT.
  std::vector<std::string> packages;
  packages.reserve(ux::kRequiredTools.size());
  for (const ux::RequiredTool& tool : ux::kRequiredTools) packages.emplace_back(tool.package);
  // Limits and hosts are the constants of the checks themselves, so the page follows when they
  // change. The sizes are printed with one decimal, so a limit of 2 reads "2.0".
  text += para(fmt::format(
      "Each check prints one result. A tool is found when an executable file of its name is in a "
      "directory of PATH; a missing one is critical, and its fix names the Debian package ({}). Less than {:.1f} "
      "GB available in the file system of the working directory is critical. Less than {:.1f} GB of memory in "
      "total is critical; less than {:.1f} GB available is a warning. The working directory and /tmp must be "
      "writable. The network checks run ping once against {}; an unreachable target is reported but is not "
      "critical. The container runtime works when podman version succeeds.",
      Join(packages, ", "), ux::kMinDiskGB, ux::kMinTotalMemoryGB, ux::kMinAvailableMemoryGB,
      andList({std::string(ux::kInternetHost), std::string(ux::kDebianHost)})));
  text += para("A closing line counts the critical issues, or the warnings, or says the system is ready. With "
               "--verbose each result also shows its details; fixes are always shown.");
  text += options(diagnose);
  text += exitStatus("No critical issue was found (warnings and unreachable network targets do not count), or "
                     "help was shown.",
                     "A critical issue was found, or the command line was wrong.");
  text += section("FILES") +
          item(Italic("./.tessellon-test") + ", " + Italic("/tmp/.tessellon-test"),
               "The probe files of the write checks, written and removed at once; a symbolic link there counts "
               "as not writable.") +
          item(Italic("/proc/meminfo"), "The memory figures.");
  // Written out here instead of calling environment, whose HOME and APT_CONFIG entries describe a
  // build.
  text += section("ENVIRONMENT") + item(Bold("PATH"), hostProgramsPath()) +
          item(Bold("HOME"), "The home directory, for the configuration search at start-up.") +
          para("No other environment variable is read.");
  text += section("EXAMPLES") + para("Check the host:") + literal("tessellon diagnose") +
          para("Check it with details, then build only when no critical issue is found:") +
          literal(fmt::format("tessellon diagnose --verbose\ntessellon build --diagnose {}", kExampleImage));
  // The APT pages are left out, since this page says nothing about APT configuration or source
  // lists.
  text += seeAlso({{"tessellon", 1}, {"tessellon-build", 1}, {"podman", 1}, {"ping", 8}});
  return {"tessellon-diagnose", text};
}

// Takes a root that can be changed, because quoting the output means executing the command on it.
Page versionPage(cli::Command& root, const ManualInfo& info) {
  const cli::Command& version = child(root, "version");
  std::string text = commandPageHead("tessellon-version", version, info);
  const std::string lines = versionOutput(root);
  // Trailing newlines are cut because literal adds its own before the closing macro: "a\nb\n" has
  // its last other character at index 2, so three characters are kept. An output without such a
  // character gives an empty string, as the not-found value plus one wraps to zero.
  text += para("tessellon version prints these lines on standard output and ignores any arguments:") +
          literal(lines.substr(0, lines.find_last_not_of('\n') + 1));
  text += options(version);
  text += exitStatus("Always, unless the command line was wrong.", "An unknown flag or a bad flag value.");
  text += section("ENVIRONMENT") +
          item(Bold("HOME"), "The home directory, for the configuration search at start-up; with --verbose "
                             "a missing configuration is reported on standard error.") +
          para("No other environment variable is read.");
  text += section("EXAMPLES") + literal("tessellon version");
  text += seeAlso({{"tessellon", 1}, {"tessellon-minimal", 1}});
  return {"tessellon-version", text};
}

// One page covers completion and its shells, so there are no pages for the single shells.
Page completionPage(const cli::Command& root, const ManualInfo& info) {
  const cli::Command& completion = child(root, "completion");
  std::vector<std::string> lines = synopsisLines("tessellon", completion);
  // Filled in one pass over the shells but used in two sections: descriptions go into the body and
  // flags into OPTIONS, each under the full typed path as heading.
  std::string shells;
  std::string shellOptions;
  for (const cli::Command* shell : listedCommands(completion)) {
    for (std::string& line : synopsisLines("tessellon", *shell)) lines.push_back(std::move(line));
    // The long text is used whole, without splitting off examples, so whatever instructions it
    // holds for a shell stay with that shell.
    shells += subsection(typedPath("tessellon", *shell)) + TextToRoff(shell->Long());
    shellOptions += subsection(typedPath("tessellon", *shell)) + flagItems(shell->LocalFlags());
  }
  std::string text = header("tessellon-completion", info) + nameLine("tessellon-completion", completion) +
                     synopsis(lines) + description(completion);
  text += para("An installed tessellon has its bash, zsh and fish scripts in place already (see FILES); these "
               "commands are for other places and for PowerShell.");
  text += shells;
  // The sections of the shells go between the command's own flags and the global ones, which is
  // why options is not used. The inherited flags are then listed once for the page.
  text += section("OPTIONS") + para(kFlagSyntax) + flagItems(completion.LocalFlags()) + shellOptions;
  if (const auto inherited = completion.InheritedFlags(); !inherited.empty()) {
    text += subsection("Global flags") + flagItems(inherited);
  }
  text += exitStatus("The script was written, or help was shown.",
                     "An unknown shell, flag or argument; the parser explains it on standard error.");
  // The directories come from the flags of this tool and the file names are fixed. The leading
  // underscore is the zsh convention for a completion function's file.
  text += section("FILES") + item(Italic(info.paths.bashCompletions + "/tessellon"), "The installed bash script.") +
          item(Italic(info.paths.zshCompletions + "/_tessellon"), "The installed zsh script.") +
          item(Italic(info.paths.fishCompletions + "/tessellon.fish"), "The installed fish script.");
  text += section("EXAMPLES") + para("Complete tessellon in the running bash:") +
          literal("source <(tessellon completion bash)") +
          para("Install the fish script for the current user only, without descriptions:") +
          literal("tessellon completion fish --no-descriptions > ~/.config/fish/completions/tessellon.fish");
  text += seeAlso({{"tessellon", 1}, {"bash", 1}, {"zsh", 1}, {"fish", 1}});
  return {"tessellon-completion", text};
}

Page minimalPage(cli::Command& root, const ManualInfo& info) {
  // The name of the installed file. The tree itself uses the name tessellon, so typedPath replaces
  // the first word in the usage lines and headings.
  constexpr std::string_view kProgram = "tessellon-minimal";
  std::vector<std::string> lines = synopsisLines(kProgram, root);
  std::string commands = subsection("Commands");
  // The section starts with the flags of the root, and the loop adds a subsection for each
  // command, so that the page can place the finished block after the command list.
  std::string commandOptions = section("OPTIONS") + para(kFlagSyntax) + flagItems(root.LocalFlags());
  for (const cli::Command* cmd : listedCommands(root)) {
    for (std::string& line : synopsisLines(kProgram, *cmd)) lines.push_back(std::move(line));
    // Plain items without a page reference, as the commands of this program have no pages of their
    // own.
    commands += item(Bold(cmd->Name()), cmd->Short() + ".");
    // A command that cannot run by itself gets no flag section, and help is skipped even though it
    // is listed.
    if (cmd->Runnable() && cmd->Name() != "help") {
      commandOptions += subsection(typedPath(kProgram, *cmd)) + flagItems(cmd->LocalFlags());
    }
  }
  // Run on the minimal tree, so the page quotes this program's own output and not that of the full
  // one.
  const std::string version = versionOutput(root);

  std::string text =
      header(kProgram, info) + nameLine(kProgram, root, ", with plain messages") + synopsis(lines) + description(root);
  text += para("tessellon-minimal is the reduced form of tessellon(1): its commands are build and version "
               "(help and completion are built in), it prints plain lines, and makes no input checks, progress report "
               "or host diagnostics. "
               "Its build writes the same ./output/manifest.json from the same flags as tessellon-build(1), "
               "which says what the manifest is and is not, but needs a configuration file. Its help and "
               "messages call the program tessellon.");
  // Quotes the first line of the version output, up to its newline. The words about one more line
  // assume an output of two lines and have to change with it.
  text += para("When no configuration file is found at start-up, every command writes \"Warning: Could not load "
               "configuration: no configuration file found\" and \"Using default settings...\" to standard error. "
               "version prints \"" +
               version.substr(0, version.find('\n')) + "\" and one more line.");
  // This program does not build without a configuration, so the paragraph gets the stricter
  // ending.
  text += definitionsPara(info) + configurationPara(info, Configuration::kRequired);
  text += commands + commandOptions;
  text += exitStatus("The command succeeded, or help was shown.",
                     "Any error: a bad command line, no configuration for build, or a failed write. The parser "
                     "writes \"Error:\", the message and the usage to standard error, then the program logs "
                     "\"Error:\" and the message once more.");
  text += section("FILES") + buildFileItems(info);
  text += environment(Tools::kAptCache);
  // Uses a different image reference from the other pages, but the same installed definitions and
  // configuration.
  text += section("EXAMPLES") + para("Write the manifest with the installed definitions and example configuration:") +
          buildExample("tessellon-minimal", info, "example/trixie-image:1.0");
  text += seeAlso({{"tessellon", 1}, {"tessellon-build", 1}}, kAptPages);
  return {std::string(kProgram), text};
}

// The page with the paragraph macros dropped that directly follow a
// heading, where they would only repeat its paragraph break.
Page tidy(Page page) {
  // The result grows in a separate string while the lines are views into the page's text, so that
  // text may be replaced only after the loop.
  std::string out;
  std::size_t pos = 0;
  bool afterHeading = false;
  while (pos < page.text.size()) {
    // The end includes the newline. When the last line has none, the search gives the largest
    // value and the minimum falls back to the last character, so the end is the size of the text.
    // The subtraction cannot wrap, because the loop runs only on text that is not empty.
    const std::size_t end = std::min(page.text.find('\n', pos), page.text.size() - 1) + 1;
    const std::string_view line = std::string_view(page.text).substr(pos, end - pos);
    // Compares the whole line, so only a bare paragraph macro is dropped. In ".SH
    // FILES\n.PP\nText\n" the middle line goes; the same macro between two paragraphs stays.
    if (!(afterHeading && line == ".PP\n")) out += line;
    // Set from each line, including a dropped one, so just the first macro after a heading is
    // removed.
    afterHeading = line.starts_with(".SH ") || line.starts_with(".SS ");
    pos = end;
  }
  page.text = std::move(out);
  return page;
}

} // namespace

// Returns the pages in a fixed order, each with the name that main uses for its file. Both trees
// are changed, by the preparation and by running version on them.
std::vector<Page> ManualPages(cli::Command& fullRoot, cli::Command& minimalRoot, const ManualInfo& info) {
  // Comes first for both trees, because the page functions read commands and flags straight from
  // them.
  fullRoot.Prepare();
  minimalRoot.Prepare();
  // A braced list is evaluated from left to right, so version runs on the full tree after the
  // diagnose page is built and before the completion page.
  std::vector<Page> pages = {rootPage(fullRoot, info),       buildPage(fullRoot, info),
                             diagnosePage(fullRoot, info),   versionPage(fullRoot, info),
                             completionPage(fullRoot, info), minimalPage(minimalRoot, info)};
  // Done last and on the whole text, since a heading and the paragraph after it often come from
  // different helpers, neither of which can see the other.
  for (Page& page : pages) page = tidy(std::move(page));
  return pages;
}

} // namespace tessellon::manpages
