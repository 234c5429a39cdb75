// The manual pages of both programs: their layout, built from the command
// trees, around the prose of the text files in pages/.

#include "pages.h"

#include "apt/cache_lock.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "config/build_values.h"
#include "config/config.h"
#include "definitions.h"
#include "document.h"
#include "prose.h"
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
  const std::string title = ToUpperAscii(std::string(name));
  return fmt::format(".\\\" Written by tessellon-manpages from the command tree of the program.\n"
                     ".TH {} 1 {} \"tessellon {}\" \"User Commands\"\n"
                     // Paths and command names in the prose must not break:
                     // no hyphenation, also not at groff's paragraphs.
                     ".nh\n.nr HY 0\n",
                     title, info.date, info.version);
}

std::string section(std::string_view title) { return fmt::format(".SH {}\n", title); }

std::string subsection(std::string_view title) { return fmt::format(".SS {}\n", title); }

// A tagged paragraph; `body` is plain text, `markup` roff.
std::string markupItem(std::string_view tag, std::string_view markup) {
  return fmt::format(".TP\n{}\n{}\n", tag, markup);
}

std::string item(std::string_view tag, std::string_view body) { return markupItem(tag, Escape(body)); }

// A literal block, right below the paragraph before it.
std::string literal(std::string_view lines) { return ".RS 4\n.EX\n" + Escape(lines) + "\n.EE\n.RE\n"; }

// A reference to another page, as "\fBname\fR(1)".
std::string pageRef(std::string_view page, int sectionNumber = 1) {
  return fmt::format("{}({})", Bold(page), sectionNumber);
}

// The items as prose: "a, b and c".
std::string andList(const std::vector<std::string>& items) {
  if (items.size() < 2) return Join(items, "");
  const std::vector<std::string> head(items.begin(), items.end() - 1);
  return Join(head, ", ") + " and " + items.back();
}

using PageRefs = std::vector<std::pair<std::string_view, int>>;

// The APT pages that say what the generated configuration and source list mean.
const PageRefs kAptPages = {{"apt-cache", 8}, {"apt.conf", 5}, {"sources.list", 5}};

std::string seeAlso(PageRefs pages, const PageRefs& more = {}) {
  pages.insert(pages.end(), more.begin(), more.end());
  std::string out = section("SEE ALSO");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out += fmt::format(".BR {} ({}){}\n", Escape(pages[i].first), pages[i].second, i + 1 < pages.size() ? "," : "");
  }
  return out;
}

// The name line's description: the short text, starting lower case as
// names lines do (unless it starts with an acronym), then `suffix` (roff).
std::string nameLine(std::string_view program, const cli::Command& cmd, std::string_view suffix = "") {
  std::string text = cmd.Short();
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return section("NAME") + Escape(program) + " \\- " + Escape(text) + std::string(suffix) + "\n";
}

// The command's path as the user types it: the program's file name, then
// the names below the root.
std::string typedPath(std::string_view program, const cli::Command& cmd) {
  const std::string path = cmd.CommandPath();
  const std::size_t blank = path.find(' ');
  return std::string(program) + (blank == std::string::npos ? "" : path.substr(blank));
}

// One word of a usage line: "[flags]" with the placeholder in italics, an
// argument name in italics.
std::string usageWord(std::string_view word) {
  if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
    return "[" + Italic(word.substr(1, word.size() - 2)) + "]";
  }
  return Italic(word);
}

// The usage lines of a command as its help shows them, each as a synopsis
// line: the typed path in bold, the rest as placeholders.
std::vector<std::string> synopsisLines(std::string_view program, const cli::Command& cmd) {
  std::vector<std::string> lines;
  const std::string typed = Bold(typedPath(program, cmd));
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
  std::vector<const cli::Command*> listed;
  for (const cli::Command* child : cmd.Commands()) {
    if (!child->Hidden()) listed.push_back(child);
  }
  return listed;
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
  return item(tag, flag.Usage() + flag.DefaultSuffix());
}

std::string flagItems(const std::vector<const cli::Flag*>& flags) {
  std::string out;
  for (const cli::Flag* flag : flags) out += flagItem(*flag);
  return out;
}

// OPTIONS of a one-command page: the command's flags, then the inherited
// ones under their own heading, as in help.
std::string options(const Prose& prose, const cli::Command& cmd) {
  std::string out = section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + flagItems(cmd.LocalFlags());
  if (const auto inherited = cmd.InheritedFlags(); !inherited.empty()) {
    out += subsection("Global flags") + flagItems(inherited);
  }
  return out;
}

const cli::Command& child(const cli::Command& parent, std::string_view name) {
  for (const cli::Command* c : parent.Commands()) {
    if (c->Name() == name) return *c;
  }
  return parent; // not reached with the program's trees
}

// The long text up to "Examples:" and the examples after it.
std::pair<std::string, std::string> splitExamples(const std::string& longText) {
  const std::string marker = "Examples:\n";
  const std::size_t at = longText.starts_with(marker) ? 0 : longText.find("\n" + marker);
  if (at == std::string::npos) return {longText, ""};
  const std::size_t start = at == 0 ? 0 : at + 1;
  return {longText.substr(0, start), longText.substr(start + marker.size())};
}

// The command's own description, from its help.
std::string description(const cli::Command& cmd) {
  const std::string text = cmd.Long().empty() ? cmd.Short() + "." : cmd.Long();
  return section("DESCRIPTION") + TextToRoff(splitExamples(text).first);
}

// What a `version` run action prints.
std::string versionOutput(cli::Command& root) {
  std::ostringstream out;
  std::ostringstream err;
  (void)root.Execute({"version"}, out, err);
  return out.str();
}

// ---- The shared parts of the build pages. ----

// The search path's places by their number; the texts say "four" and which
// one is in the home directory.
static_assert(config::kSearchPath.size() == 4 && config::kSearchPath[2].starts_with("~/"));

// The text files, one per page and one of what several pages say.
const std::vector<std::string> kTextFiles = {"shared",
                                             "tessellon",
                                             "tessellon-build",
                                             "tessellon-diagnose",
                                             "tessellon-version",
                                             "tessellon-completion",
                                             "tessellon-minimal"};

// A duration in words, as the prose says it: "a minute", "2 minutes", "30
// seconds".
std::string inWords(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds == 60) return "a minute";
  if (seconds % 60 == 0) return fmt::format("{} minutes", seconds / 60);
  if (seconds == 1) return "a second";
  return fmt::format("{} seconds", seconds);
}

// The programs the host checks look for on PATH: the required tools, then
// ping.
std::vector<std::string> hostPrograms() {
  std::vector<std::string> programs;
  programs.reserve(ux::kRequiredTools.size() + 1);
  for (const ux::RequiredTool& tool : ux::kRequiredTools) programs.emplace_back(tool.name);
  programs.emplace_back("ping");
  return programs;
}

// The facts the text files name, from the program's constants and the
// installation's paths.
Facts facts(const ManualInfo& info) {
  std::vector<std::string> packages;
  packages.reserve(ux::kRequiredTools.size());
  for (const ux::RequiredTool& tool : ux::kRequiredTools) packages.emplace_back(tool.package);
  return {
      {"manifest", image::ManifestPath()},
      {"default-aptcache", std::string(config::kDefaultAptCache)},
      {"default-defs", std::string(config::kDefaultDistroDefPath)},
      {"default-packages", Join(image::DefaultPackages(), ", ")},
      {"home-config", std::string(config::kSearchPath[2])},
      {"system-config", std::string(config::kSearchPath[3])},
      {"lock-wait", inWords(apt::kCacheLockWait)},
      {"installed-defs", info.paths.defs},
      {"installed-examples", info.paths.examples},
      {"host-programs", andList(hostPrograms())},
      {"tool-packages", Join(packages, ", ")},
      {"min-disk-gb", fmt::format("{:.1f}", ux::kMinDiskGB)},
      {"min-total-memory-gb", fmt::format("{:.1f}", ux::kMinTotalMemoryGB)},
      {"min-available-memory-gb", fmt::format("{:.1f}", ux::kMinAvailableMemoryGB)},
      {"ping-targets", andList({std::string(ux::kInternetHost), std::string(ux::kDebianHost)})},
  };
}

std::string configSearchItems(const Prose& prose) {
  const auto& places = config::kSearchPath;
  return markupItem(Italic(places[0]), prose.Line("shared.files-config-first")) +
         markupItem(Italic(places[1]), prose.Line("shared.files-config-second")) +
         markupItem(Italic(places[2]), prose.Line("shared.files-config-third")) +
         markupItem(Italic(places[3]), prose.Line("shared.files-config-last"));
}

std::string buildFileItems(const Prose& prose, const ManualInfo& info) {
  return configSearchItems(prose) + markupItem(Italic(image::ManifestPath()), prose.Line("shared.files-manifest")) +
         markupItem(Italic("APTCACHE/apt.conf") + ", " + Italic("APTCACHE/sources.list"),
                    prose.Line("shared.files-apt")) +
         markupItem(Italic(fmt::format("APTCACHE/{}", apt::kCacheLockName)), prose.Line("shared.files-lock")) +
         markupItem(Italic("/tmp/container-root/NAME"), prose.Line("shared.files-container-root")) +
         markupItem(Italic(fmt::format("{}/debian-trixie.yaml", config::kDefaultDistroDefPath)),
                    prose.Line("shared.files-default-defs")) +
         markupItem(Italic(info.paths.defs + "/debian-trixie.yaml"), prose.Line("shared.files-installed-defs")) +
         markupItem(Italic(info.paths.examples + "/registry.yaml"), prose.Line("shared.files-installed-example")) +
         prose.Paragraphs("shared.files-kept");
}

// The programs a page's command looks for on PATH.
enum class Tools { kAptCache, kAptCacheAndHostChecks };

std::string environment(const Prose& prose, Tools tools) {
  std::string out = section("ENVIRONMENT");
  out += markupItem(Bold("HOME"), prose.Line("shared.env-home"));
  out += markupItem(Bold("PATH"), prose.Line(tools == Tools::kAptCacheAndHostChecks ? "shared.env-path-host-checks"
                                                                                    : "shared.env-path-apt-cache"));
  out += markupItem(Bold("APT_CONFIG"), prose.Line("shared.env-apt-config"));
  return out + prose.Paragraphs("shared.env-no-other");
}

// The definitions and configuration paragraphs of a page that builds; the
// page's file says whether its program builds without a configuration.
std::string inputParagraphs(const Prose& prose, std::string_view page) {
  return prose.Paragraphs("shared.definitions") +
         prose.Paragraphs("shared.configuration",
                          {{"configuration-need", prose.Line(fmt::format("{}.configuration-need", page))}});
}

std::string manifestCaveat(const Prose& prose) {
  return subsection("What the manifest is") + prose.Paragraphs("shared.manifest");
}

// What apt-cache reads under the generated configuration: it names only the
// source list, so the machine's own lists and source parts stay in effect.
std::string packageSourcesSection(const Prose& prose) {
  return subsection("Where the package names come from") + prose.Paragraphs("shared.package-sources");
}

// The default cache directory is made in the root directory.
std::string aptCacheSection(const Prose& prose) {
  return subsection("Users who are not root") + prose.Paragraphs("shared.not-root");
}

// EXIT STATUS from the page's blocks "exit-success" and "exit-failure"
// (`failure` names another block for the failure).
std::string exitStatus(const Prose& prose, std::string_view page, std::string_view failure = "") {
  const std::string failureBlock = failure.empty() ? fmt::format("{}.exit-failure", page) : std::string(failure);
  return section("EXIT STATUS") + markupItem(Bold("0"), prose.Line(fmt::format("{}.exit-success", page))) +
         markupItem(Bold("1"), prose.Line(failureBlock));
}

std::string buildExample(std::string_view program, const ManualInfo& info, std::string_view image) {
  return literal(fmt::format("{} build \\\n"
                             "    --config {}/registry.yaml \\\n"
                             "    --distro-def-path {} \\\n"
                             "    --aptcache \"$HOME/.cache/tessellon/aptcache\" \\\n"
                             "    {}",
                             program, info.paths.examples, info.paths.defs, image));
}

// ---- The pages. ----

// The title, name, synopsis and description of the page of one command of
// the full program.
std::string commandPageHead(std::string_view page, const cli::Command& cmd, const ManualInfo& info) {
  return header(page, info) + nameLine(page, cmd) + synopsis(synopsisLines("tessellon", cmd)) + description(cmd);
}

Page rootPage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  std::vector<std::string> lines = synopsisLines("tessellon", root);
  std::string commands = subsection("Commands");
  for (const cli::Command* cmd : listedCommands(root)) {
    for (std::string& line : synopsisLines("tessellon", *cmd)) lines.push_back(std::move(line));
    std::string body = Escape(cmd->Short() + ".");
    if (cmd->Name() != "help") body += " See " + pageRef("tessellon-" + cmd->Name()) + ".";
    commands += markupItem(Bold(cmd->Name()), body);
  }

  std::string text = header("tessellon", info) + nameLine("tessellon", root) + synopsis(lines) + description(root);
  text += prose.Paragraphs("tessellon.description");
  text += commands;
  text += section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + flagItems(root.LocalFlags());
  text += prose.Paragraphs("tessellon.global-flags");
  text += exitStatus(prose, "tessellon", "shared.full-failure");
  text += section("FILES") + buildFileItems(prose, info);
  text += environment(prose, Tools::kAptCacheAndHostChecks);
  text += section("EXAMPLES") + ExamplesToRoff(splitExamples(root.Long()).second);
  text += prose.Paragraphs("tessellon.example-installed") + buildExample("tessellon", info, kExampleImage);
  text += seeAlso({{"tessellon-build", 1},
                   {"tessellon-diagnose", 1},
                   {"tessellon-version", 1},
                   {"tessellon-completion", 1},
                   {"tessellon-minimal", 1}},
                  kAptPages);
  return {"tessellon", text};
}

Page buildPage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  const cli::Command& build = child(root, "build");
  std::string text = commandPageHead("tessellon-build", build, info);
  text += prose.Paragraphs("tessellon-build.description");
  text += inputParagraphs(prose, "tessellon-build");
  text += packageSourcesSection(prose) + aptCacheSection(prose);
  text += manifestCaveat(prose);
  text += options(prose, build);
  text += exitStatus(prose, "tessellon-build", "shared.full-failure");
  text += section("FILES") + buildFileItems(prose, info);
  text += environment(prose, Tools::kAptCacheAndHostChecks);
  text += section("EXAMPLES") + prose.Paragraphs("tessellon-build.example") +
          literal(fmt::format("tessellon build {}", kExampleImage)) +
          prose.Paragraphs("tessellon-build.example-installed") + buildExample("tessellon", info, kExampleImage) +
          prose.Paragraphs("tessellon-build.example-verbose") +
          literal(fmt::format("tessellon build --verbose --type ami \\\n    {}", kExampleImage));
  text += seeAlso({{"tessellon", 1}, {"tessellon-diagnose", 1}, {"tessellon-minimal", 1}}, kAptPages);
  return {"tessellon-build", text};
}

Page diagnosePage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  const cli::Command& diagnose = child(root, "diagnose");
  std::string text = commandPageHead("tessellon-diagnose", diagnose, info);
  text += prose.Paragraphs("tessellon-diagnose.description");
  text += options(prose, diagnose);
  text += exitStatus(prose, "tessellon-diagnose");
  text +=
      section("FILES") +
      markupItem(Italic(fmt::format("./{}", ux::kProbeName)) + ", " + Italic(fmt::format("/tmp/{}", ux::kProbeName)),
                 prose.Line("tessellon-diagnose.files-probes")) +
      markupItem(Italic(ux::kMemInfoPath), prose.Line("tessellon-diagnose.files-meminfo"));
  text += section("ENVIRONMENT") + markupItem(Bold("PATH"), prose.Line("shared.env-path-host-checks")) +
          markupItem(Bold("HOME"), prose.Line("tessellon-diagnose.env-home")) + prose.Paragraphs("shared.env-no-other");
  text += section("EXAMPLES") + prose.Paragraphs("tessellon-diagnose.example") + literal("tessellon diagnose") +
          prose.Paragraphs("tessellon-diagnose.example-then-build") +
          literal(fmt::format("tessellon diagnose --verbose\ntessellon build --diagnose {}", kExampleImage));
  text += seeAlso({{"tessellon", 1}, {"tessellon-build", 1}, {"podman", 1}, {"ping", 8}});
  return {"tessellon-diagnose", text};
}

Page versionPage(const Prose& prose, cli::Command& root, const ManualInfo& info) {
  const cli::Command& version = child(root, "version");
  std::string text = commandPageHead("tessellon-version", version, info);
  const std::string lines = versionOutput(root);
  text +=
      prose.Paragraphs("tessellon-version.description") + literal(lines.substr(0, lines.find_last_not_of('\n') + 1));
  text += options(prose, version);
  text += exitStatus(prose, "tessellon-version");
  text += section("ENVIRONMENT") + markupItem(Bold("HOME"), prose.Line("tessellon-version.env-home")) +
          prose.Paragraphs("shared.env-no-other");
  text += section("EXAMPLES") + literal("tessellon version");
  text += seeAlso({{"tessellon", 1}, {"tessellon-minimal", 1}});
  return {"tessellon-version", text};
}

Page completionPage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  const cli::Command& completion = child(root, "completion");
  std::vector<std::string> lines = synopsisLines("tessellon", completion);
  std::string shells;
  std::string shellOptions;
  for (const cli::Command* shell : listedCommands(completion)) {
    for (std::string& line : synopsisLines("tessellon", *shell)) lines.push_back(std::move(line));
    shells += subsection(typedPath("tessellon", *shell)) + TextToRoff(shell->Long());
    shellOptions += subsection(typedPath("tessellon", *shell)) + flagItems(shell->LocalFlags());
  }
  std::string text = header("tessellon-completion", info) + nameLine("tessellon-completion", completion) +
                     synopsis(lines) + description(completion);
  text += prose.Paragraphs("tessellon-completion.description");
  text += shells;
  text +=
      section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + flagItems(completion.LocalFlags()) + shellOptions;
  if (const auto inherited = completion.InheritedFlags(); !inherited.empty()) {
    text += subsection("Global flags") + flagItems(inherited);
  }
  text += exitStatus(prose, "tessellon-completion");
  text +=
      section("FILES") +
      markupItem(Italic(info.paths.bashCompletions + "/tessellon"), prose.Line("tessellon-completion.files-bash")) +
      markupItem(Italic(info.paths.zshCompletions + "/_tessellon"), prose.Line("tessellon-completion.files-zsh")) +
      markupItem(Italic(info.paths.fishCompletions + "/tessellon.fish"), prose.Line("tessellon-completion.files-fish"));
  text += section("EXAMPLES") + prose.Paragraphs("tessellon-completion.example-bash") +
          literal("source <(tessellon completion bash)") + prose.Paragraphs("tessellon-completion.example-fish") +
          literal("tessellon completion fish --no-descriptions > ~/.config/fish/completions/tessellon.fish");
  text += seeAlso({{"tessellon", 1}, {"bash", 1}, {"zsh", 1}, {"fish", 1}});
  return {"tessellon-completion", text};
}

Page minimalPage(const Prose& prose, cli::Command& root, const ManualInfo& info) {
  constexpr std::string_view kProgram = "tessellon-minimal";
  std::vector<std::string> lines = synopsisLines(kProgram, root);
  std::string commands = subsection("Commands");
  std::string commandOptions =
      section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + flagItems(root.LocalFlags());
  for (const cli::Command* cmd : listedCommands(root)) {
    for (std::string& line : synopsisLines(kProgram, *cmd)) lines.push_back(std::move(line));
    commands += item(Bold(cmd->Name()), cmd->Short() + ".");
    if (cmd->Runnable() && cmd->Name() != "help") {
      commandOptions += subsection(typedPath(kProgram, *cmd)) + flagItems(cmd->LocalFlags());
    }
  }
  const std::string version = versionOutput(root);

  std::string text = header(kProgram, info) + nameLine(kProgram, root, prose.Line("tessellon-minimal.name-suffix")) +
                     synopsis(lines) + description(root);
  text += prose.Paragraphs("tessellon-minimal.description", {{"version-line", version.substr(0, version.find('\n'))}});
  text += inputParagraphs(prose, kProgram);
  text += commands + commandOptions;
  text += exitStatus(prose, kProgram);
  text += section("FILES") + buildFileItems(prose, info);
  text += environment(prose, Tools::kAptCache);
  text += section("EXAMPLES") + prose.Paragraphs("tessellon-minimal.example-installed") +
          buildExample("tessellon-minimal", info, "example/trixie-image:1.0");
  text += seeAlso({{"tessellon", 1}, {"tessellon-build", 1}}, kAptPages);
  return {std::string(kProgram), text};
}

// The page with the paragraph macros dropped that directly follow a
// heading, where they would only repeat its paragraph break.
Page tidy(Page page) {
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

} // namespace

Result<std::vector<Page>> ManualPages(cli::Command& fullRoot, cli::Command& minimalRoot, const ManualInfo& info) {
  Result<Prose> prose = Prose::Load(info.textDir, kTextFiles, facts(info));
  if (!prose) return prose.error();
  fullRoot.Prepare();
  minimalRoot.Prepare();
  std::vector<Page> pages = {rootPage(*prose, fullRoot, info),       buildPage(*prose, fullRoot, info),
                             diagnosePage(*prose, fullRoot, info),   versionPage(*prose, fullRoot, info),
                             completionPage(*prose, fullRoot, info), minimalPage(*prose, minimalRoot, info)};
  if (const Error err = prose->Check()) return err;
  for (Page& page : pages) page = tidy(std::move(page));
  return pages;
}

} // namespace tessellon::manpages
