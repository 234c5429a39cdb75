// The manual pages of both programs: their layout, built from the command
// trees, around the prose of the text files in pages/.

#include "pages.h"

#include "apt/cache_lock.h"
#include "base/text.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "config/build_values.h"
#include "config/config.h"
#include "container/container.h"
#include "definitions.h"
#include "document.h"
#include "prose.h"
#include "roff.h"
#include "sections.h"
#include "ux/troubleshooting.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tessellon::manpages {

namespace {

// Used by the examples of several pages, so that they all show the same image.
constexpr std::string_view kExampleImage = "registry.tessellon.dev/tessellon/debian-bootc:latest";

// The APT pages that say what the generated configuration and source list mean.
const PageRefs kAptPages = {{"apt-cache", 8}, {"apt.conf", 5}, {"sources.list", 5}};

// OPTIONS of a one-command page: the command's flags, then the inherited
// ones under their own heading, as in help.
std::string options(const Prose& prose, const cli::Command& cmd) {
  std::string out = Section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + FlagItems(cmd.LocalFlags());
  // The heading is left out when the command inherits no flags, so no empty subsection appears.
  if (const auto inherited = cmd.InheritedFlags(); !inherited.empty()) {
    out += Subsection("Global flags") + FlagItems(inherited);
  }
  return out;
}

// ---- The shared parts of the build pages. ----

// The search path's places by their number; the texts say "four" and which
// one is in the home directory.
static_assert(config::kSearchPath.size() == 4 && config::kSearchPath[2].starts_with("~/"));

// A duration in words, as the prose says it: "a minute", "2 minutes", "30
// seconds".
std::string inWords(std::chrono::milliseconds duration) {
  // The cast drops any part of a second, so 1500 ms reads "a second". Otherwise 120000 ms gives "2
  // minutes" and 90000 ms gives "90 seconds".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // Must come before the test for whole minutes, which 60 also passes and which would print "1
  // minutes".
  if (seconds == 60) return "a minute";
  if (seconds % 60 == 0) return fmt::format("{} minutes", seconds / 60);
  if (seconds == 1) return "a second";
  return fmt::format("{} seconds", seconds);
}

// The programs the host checks look for on PATH: the required tools, then
// ping.
std::vector<std::string> hostPrograms() {
  // Keeps the order of the tool table, which is also the order in which the prose lists the
  // programs. The extra place reserved is for ping.
  std::vector<std::string> programs;
  programs.reserve(ux::kRequiredTools.size() + 1);
  for (const ux::RequiredTool& tool : ux::kRequiredTools) programs.emplace_back(tool.name);
  programs.emplace_back("ping");
  return programs;
}

// The shared directory of the container roots: /tmp/container-root.
std::string containerRoot() {
  return fmt::format("{}/{}", container::kContainerRootBase, container::kContainerRootDir);
}

// The facts the text files name, from the program's constants and the
// installation's paths.
Facts facts(const ManualInfo& info) {
  // Packages of the required tools only, in the same table order as the programs. Ping is added to
  // the program list but has no entry here.
  std::vector<std::string> packages;
  packages.reserve(ux::kRequiredTools.size());
  for (const ux::RequiredTool& tool : ux::kRequiredTools) packages.emplace_back(tool.package);
  // The keys are the names by which the prose refers to these values, so renaming one means
  // changing the text files too. The lock mode is padded to four octal digits, so a mode of 0600
  // prints as "0600" and not "600". The sizes keep one decimal, so 2 prints as "2.0".
  return {
      {"manifest", image::ManifestPath()},
      {"container-root", containerRoot()},
      {"definitions-file", std::string(image::kDefinitionsFileName)},
      {"default-aptcache", std::string(config::kDefaultAptCache)},
      {"default-defs", std::string(config::kDefaultDistroDefPath)},
      {"default-packages", Join(image::DefaultPackages(), ", ")},
      {"home-config", std::string(config::kSearchPath[2])},
      {"system-config", std::string(config::kSearchPath[3])},
      {"lock-wait", inWords(apt::kCacheLockWait)},
      {"lock-mode", fmt::format("{:04o}", apt::kCacheLockMode)},
      {"installed-defs", info.paths.defs},
      {"installed-examples", info.paths.examples},
      {"host-programs", AndList(hostPrograms())},
      {"tool-packages", Join(packages, ", ")},
      {"min-disk-gb", fmt::format("{:.1f}", ux::kMinDiskGB)},
      {"min-total-memory-gb", fmt::format("{:.1f}", ux::kMinTotalMemoryGB)},
      {"min-available-memory-gb", fmt::format("{:.1f}", ux::kMinAvailableMemoryGB)},
      {"ping-targets", AndList({std::string(ux::kInternetHost), std::string(ux::kDebianHost)})},
  };
}

// Lists the places in search order and pairs each with its own text. The static_assert above stops
// the build if the number of places changes, since this function and the facts index them
// directly.
std::string configSearchItems(const Prose& prose) {
  const auto& places = config::kSearchPath;
  return MarkupItem(Italic(places[0]), prose.Line("shared.files-config-first")) +
         MarkupItem(Italic(places[1]), prose.Line("shared.files-config-second")) +
         MarkupItem(Italic(places[2]), prose.Line("shared.files-config-third")) +
         MarkupItem(Italic(places[3]), prose.Line("shared.files-config-last"));
}

// The FILES items shared by the pages of the commands that build. APTCACHE and NAME are printed as
// they stand, as placeholders for the reader, while the other paths come from the program's
// constants and the installation.
std::string buildFileItems(const Prose& prose, const ManualInfo& info) {
  return configSearchItems(prose) + MarkupItem(Italic(image::ManifestPath()), prose.Line("shared.files-manifest")) +
         MarkupItem(Italic("APTCACHE/apt.conf") + ", " + Italic("APTCACHE/sources.list"),
                    prose.Line("shared.files-apt")) +
         MarkupItem(Italic(fmt::format("APTCACHE/{}", apt::kCacheLockName)), prose.Line("shared.files-lock")) +
         MarkupItem(Italic(containerRoot() + "/NAME"), prose.Line("shared.files-container-root")) +
         MarkupItem(Italic(fmt::format("{}/{}", config::kDefaultDistroDefPath, image::kDefinitionsFileName)),
                    prose.Line("shared.files-default-defs")) +
         MarkupItem(Italic(fmt::format("{}/{}", info.paths.defs, image::kDefinitionsFileName)),
                    prose.Line("shared.files-installed-defs")) +
         MarkupItem(Italic(info.paths.examples + "/registry.yaml"), prose.Line("shared.files-installed-example")) +
         prose.Paragraphs("shared.files-kept");
}

// The programs a page's command looks for on PATH.
enum class Tools { kAptCache, kAptCacheAndHostChecks };

// Only the text for PATH depends on the tools; the other items are the same for all callers. The
// diagnose and version pages put together their own section because they do not list the same
// variables.
std::string environment(const Prose& prose, Tools tools) {
  std::string out = Section("ENVIRONMENT");
  out += MarkupItem(Bold("HOME"), prose.Line("shared.env-home"));
  out += MarkupItem(Bold("PATH"), prose.Line(tools == Tools::kAptCacheAndHostChecks ? "shared.env-path-host-checks"
                                                                                    : "shared.env-path-apt-cache"));
  out += MarkupItem(Bold("APT_CONFIG"), prose.Line("shared.env-apt-config"));
  return out + prose.Paragraphs("shared.env-no-other");
}

// The definitions and configuration paragraphs of a page that builds; the
// page's file says whether its program builds without a configuration.
std::string inputParagraphs(const Prose& prose, std::string_view page) {
  // The shared configuration paragraph has a gap that each page fills with its own line. For the
  // page "tessellon-build" the line comes from the block "tessellon-build.configuration-need", so
  // a new page calling this needs such a block.
  return prose.Paragraphs("shared.definitions") +
         prose.Paragraphs("shared.configuration",
                          {{"configuration-need", prose.Line(fmt::format("{}.configuration-need", page))}});
}

std::string manifestCaveat(const Prose& prose) {
  return Subsection("What the manifest is") + prose.Paragraphs("shared.manifest");
}

// What apt-cache reads under the generated configuration: it names only the
// source list, so the machine's own lists and source parts stay in effect.
std::string packageSourcesSection(const Prose& prose) {
  // The block on missing names is separate because the page of the minimal program uses it without
  // this subsection.
  return Subsection("Where the package names come from") + prose.Paragraphs("shared.package-sources") +
         prose.Paragraphs("shared.missing-names");
}

// The default cache directory is made in the root directory.
std::string aptCacheSection(const Prose& prose) {
  return Subsection("Users who are not root") + prose.Paragraphs("shared.not-root");
}

// EXIT STATUS from the page's blocks "exit-success" and "exit-failure"
// (`failure` names another block for the failure).
std::string exitStatus(const Prose& prose, std::string_view page, std::string_view failure = "") {
  // The success text always comes from the page's own block; only the failure text can be shared.
  // The root and build pages pass "shared.full-failure", while the diagnose page passes nothing
  // and gets "tessellon-diagnose.exit-failure".
  const std::string failureBlock = failure.empty() ? fmt::format("{}.exit-failure", page) : std::string(failure);
  return Section("EXIT STATUS") + MarkupItem(Bold("0"), prose.Line(fmt::format("{}.exit-success", page))) +
         MarkupItem(Bold("1"), prose.Line(failureBlock));
}

std::string buildExample(std::string_view program, const ManualInfo& info, std::string_view image) {
  // Each line but the last ends in a backslash, so the example can be pasted into a shell as one
  // command. $HOME is left for the reader's shell to expand.
  return Literal(fmt::format("{} build \\\n"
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
  // Fits only pages whose synopsis covers a single command of the full program. The root,
  // completion and minimal pages add the lines of their subcommands and so build their own head.
  return Header(page, info) + NameLine(page, cmd) + Synopsis(SynopsisLines("tessellon", cmd)) + Description(cmd);
}

// The synopsis stands near the top of the page and the command list further down, but both come
// from the same commands. One loop gathers them first, and the text is put together afterwards.
Page rootPage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  std::vector<std::string> lines = SynopsisLines("tessellon", root);
  std::string commands = Subsection("Commands");
  for (const cli::Command* cmd : ListedCommands(root)) {
    for (std::string& line : SynopsisLines("tessellon", *cmd)) lines.push_back(std::move(line));
    // Escapes the plain help text before the page reference is added, so that the reference's own
    // markup is left alone.
    std::string body = Escape(cmd->Short() + ".");
    // The help command is listed but has no page of its own, so it gets no reference. Any other
    // listed command does, as with build and tessellon-build, so a new command needs a page to go
    // with it.
    if (cmd->Name() != "help") body += " See " + PageRef("tessellon-" + cmd->Name()) + ".";
    commands += MarkupItem(Bold(cmd->Name()), body);
  }

  std::string text = Header("tessellon", info) + NameLine("tessellon", root) + Synopsis(lines) + Description(root);
  text += prose.Paragraphs("tessellon.description");
  text += commands;
  text += Section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + FlagItems(root.LocalFlags());
  text += prose.Paragraphs("tessellon.global-flags");
  text += exitStatus(prose, "tessellon", "shared.full-failure");
  text += Section("FILES") + buildFileItems(prose, info);
  text += environment(prose, Tools::kAptCacheAndHostChecks);
  // The examples are the second part of the command's long help text, so the page and the help
  // output show the same ones.
  text += Section("EXAMPLES") + ExamplesToRoff(SplitExamples(root.Long()).second);
  text += prose.Paragraphs("tessellon.example-installed") + buildExample("tessellon", info, kExampleImage);
  text += SeeAlso({{"tessellon-build", 1},
                   {"tessellon-diagnose", 1},
                   {"tessellon-version", 1},
                   {"tessellon-completion", 1},
                   {"tessellon-minimal", 1}},
                  kAptPages);
  return {"tessellon", text};
}

// The shared paragraphs and subsections all belong to the DESCRIPTION opened by the page head.
// They must therefore come before options, which starts the next section.
Page buildPage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  const cli::Command& build = Child(root, "build");
  std::string text = commandPageHead("tessellon-build", build, info);
  text += prose.Paragraphs("tessellon-build.description");
  text += inputParagraphs(prose, "tessellon-build");
  text += packageSourcesSection(prose) + aptCacheSection(prose);
  text += manifestCaveat(prose);
  text += options(prose, build);
  text += exitStatus(prose, "tessellon-build", "shared.full-failure");
  text += Section("FILES") + buildFileItems(prose, info);
  text += environment(prose, Tools::kAptCacheAndHostChecks);
  text += Section("EXAMPLES") + prose.Paragraphs("tessellon-build.example") +
          Literal(fmt::format("tessellon build {}", kExampleImage)) +
          prose.Paragraphs("tessellon-build.example-installed") + buildExample("tessellon", info, kExampleImage) +
          prose.Paragraphs("tessellon-build.example-verbose") +
          Literal(fmt::format("tessellon build --verbose --type ami \\\n    {}", kExampleImage));
  text += SeeAlso({{"tessellon", 1}, {"tessellon-diagnose", 1}, {"tessellon-minimal", 1}}, kAptPages);
  return {"tessellon-build", text};
}

// Describes the checks on their own, without a build. The section on the environment is written
// out here because HOME has a different meaning text and APT_CONFIG is not listed.
Page diagnosePage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  const cli::Command& diagnose = Child(root, "diagnose");
  std::string text = commandPageHead("tessellon-diagnose", diagnose, info);
  text += prose.Paragraphs("tessellon-diagnose.description");
  text += options(prose, diagnose);
  text += exitStatus(prose, "tessellon-diagnose");
  // The probe file has the same name in the current directory and in /tmp, so one item with two
  // paths covers both.
  text +=
      Section("FILES") +
      MarkupItem(Italic(fmt::format("./{}", ux::kProbeName)) + ", " + Italic(fmt::format("/tmp/{}", ux::kProbeName)),
                 prose.Line("tessellon-diagnose.files-probes")) +
      MarkupItem(Italic(ux::kMemInfoPath), prose.Line("tessellon-diagnose.files-meminfo"));
  text += Section("ENVIRONMENT") + MarkupItem(Bold("PATH"), prose.Line("shared.env-path-host-checks")) +
          MarkupItem(Bold("HOME"), prose.Line("tessellon-diagnose.env-home")) + prose.Paragraphs("shared.env-no-other");
  text += Section("EXAMPLES") + prose.Paragraphs("tessellon-diagnose.example") + Literal("tessellon diagnose") +
          prose.Paragraphs("tessellon-diagnose.example-then-build") +
          Literal(fmt::format("tessellon diagnose --verbose\ntessellon build --diagnose {}", kExampleImage));
  text += SeeAlso({{"tessellon", 1}, {"tessellon-build", 1}, {"podman", 1}, {"ping", 8}});
  return {"tessellon-diagnose", text};
}

// Takes the root as non-const, unlike the other pages of the full program, because VersionOutput
// needs it so.
Page versionPage(const Prose& prose, cli::Command& root, const ManualInfo& info) {
  const cli::Command& version = Child(root, "version");
  std::string text = commandPageHead("tessellon-version", version, info);
  const std::string lines = VersionOutput(root);
  // Drops the newlines at the end but keeps those between lines: "a 1\nb 2\n\n" becomes "a 1\nb
  // 2". If the output were empty, find_last_not_of would return npos, and adding 1 wraps to 0,
  // which gives an empty string.
  text +=
      prose.Paragraphs("tessellon-version.description") + Literal(lines.substr(0, lines.find_last_not_of('\n') + 1));
  text += options(prose, version);
  text += exitStatus(prose, "tessellon-version");
  text += Section("ENVIRONMENT") + MarkupItem(Bold("HOME"), prose.Line("tessellon-version.env-home")) +
          prose.Paragraphs("shared.env-no-other");
  text += Section("EXAMPLES") + Literal("tessellon version");
  text += SeeAlso({{"tessellon", 1}, {"tessellon-minimal", 1}});
  return {"tessellon-version", text};
}

// One page covers the completion command and the subcommand of every shell. A single loop collects
// their synopsis lines, descriptions and flags, which then go to three different places in the
// page.
Page completionPage(const Prose& prose, const cli::Command& root, const ManualInfo& info) {
  const cli::Command& completion = Child(root, "completion");
  std::vector<std::string> lines = SynopsisLines("tessellon", completion);
  std::string shells;
  std::string shellOptions;
  for (const cli::Command* shell : ListedCommands(completion)) {
    for (std::string& line : SynopsisLines("tessellon", *shell)) lines.push_back(std::move(line));
    shells += Subsection(TypedPath("tessellon", *shell)) + TextToRoff(shell->Long());
    shellOptions += Subsection(TypedPath("tessellon", *shell)) + FlagItems(shell->LocalFlags());
  }
  std::string text = Header("tessellon-completion", info) + NameLine("tessellon-completion", completion) +
                     Synopsis(lines) + Description(completion);
  text += prose.Paragraphs("tessellon-completion.description");
  text += shells;
  // Written out in place of a call to options, because the flags of each shell have to stand
  // between the command's own flags and the global ones.
  text +=
      Section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + FlagItems(completion.LocalFlags()) + shellOptions;
  // Taken from the completion command, so the global flags appear once and are not repeated under
  // each shell.
  if (const auto inherited = completion.InheritedFlags(); !inherited.empty()) {
    text += Subsection("Global flags") + FlagItems(inherited);
  }
  text += exitStatus(prose, "tessellon-completion");
  // The file names differ by shell: zsh finds completion functions by a leading underscore, and
  // fish expects the command's name with the ending .fish.
  text +=
      Section("FILES") +
      MarkupItem(Italic(info.paths.bashCompletions + "/tessellon"), prose.Line("tessellon-completion.files-bash")) +
      MarkupItem(Italic(info.paths.zshCompletions + "/_tessellon"), prose.Line("tessellon-completion.files-zsh")) +
      MarkupItem(Italic(info.paths.fishCompletions + "/tessellon.fish"), prose.Line("tessellon-completion.files-fish"));
  text += Section("EXAMPLES") + prose.Paragraphs("tessellon-completion.example-bash") +
          Literal("source <(tessellon completion bash)") + prose.Paragraphs("tessellon-completion.example-fish") +
          Literal("tessellon completion fish --no-descriptions > ~/.config/fish/completions/tessellon.fish");
  text += SeeAlso({{"tessellon", 1}, {"bash", 1}, {"zsh", 1}, {"fish", 1}});
  return {"tessellon-completion", text};
}

// Documents the whole minimal program on one page. Its commands have no pages of their own, so the
// list carries no references and their flags are described here.
Page minimalPage(const Prose& prose, cli::Command& root, const ManualInfo& info) {
  constexpr std::string_view kProgram = "tessellon-minimal";
  std::vector<std::string> lines = SynopsisLines(kProgram, root);
  std::string commands = Subsection("Commands");
  // Opened before the loop so that each command can append its flags; the finished section is
  // placed after the command list.
  std::string commandOptions =
      Section("OPTIONS") + prose.Paragraphs("shared.flag-syntax") + FlagItems(root.LocalFlags());
  for (const cli::Command* cmd : ListedCommands(root)) {
    for (std::string& line : SynopsisLines(kProgram, *cmd)) lines.push_back(std::move(line));
    commands += Item(Bold(cmd->Name()), cmd->Short() + ".");
    // A command that cannot be run by itself, and help, appear in the command list but get no part
    // in OPTIONS.
    if (cmd->Runnable() && cmd->Name() != "help") {
      commandOptions += Subsection(TypedPath(kProgram, *cmd)) + FlagItems(cmd->LocalFlags());
    }
  }
  const std::string version = VersionOutput(root);

  std::string text = Header(kProgram, info) + NameLine(kProgram, root, prose.Line("tessellon-minimal.name-suffix")) +
                     Synopsis(lines) + Description(root);
  // Quotes only the first line of the version output. If there is no newline, find returns npos
  // and substr takes the whole string.
  text += prose.Paragraphs("tessellon-minimal.description", {{"version-line", version.substr(0, version.find('\n'))}});
  text += inputParagraphs(prose, kProgram) + prose.Paragraphs("shared.missing-names");
  text += commands + commandOptions;
  text += exitStatus(prose, kProgram);
  text += Section("FILES") + buildFileItems(prose, info);
  // This page gets the PATH text without the host checks, unlike the root and build pages.
  text += environment(prose, Tools::kAptCache);
  text += Section("EXAMPLES") + prose.Paragraphs("tessellon-minimal.example-installed") +
          buildExample("tessellon-minimal", info, "example/trixie-image:1.0");
  text += SeeAlso({{"tessellon", 1}, {"tessellon-build", 1}}, kAptPages);
  return {std::string(kProgram), text};
}

} // namespace

// Loads the prose with the facts filled in, prepares both command trees, builds the six pages and
// tidies them. The caller gets all the pages or an error, never a part of them. Both roots are
// changed by the call, so they cannot be const. A new page needs a builder above and an entry in
// the list below.
Result<std::vector<Page>> ManualPages(cli::Command& fullRoot, cli::Command& minimalRoot, const ManualInfo& info) {
  Result<Prose> prose = Prose::Load(info.textDir, facts(info));
  if (!prose) return prose.error();
  // Must come before the builders, which read the commands and flags straight from the trees.
  fullRoot.Prepare();
  minimalRoot.Prepare();
  // A braced list is evaluated from left to right, so the pages are built and later written in
  // this order.
  std::vector<Page> pages = {rootPage(*prose, fullRoot, info),       buildPage(*prose, fullRoot, info),
                             diagnosePage(*prose, fullRoot, info),   versionPage(*prose, fullRoot, info),
                             completionPage(*prose, fullRoot, info), minimalPage(*prose, minimalRoot, info)};
  // The prose lookups return plain text that the builders join without testing, so problems are
  // asked for here. The call has to follow the last page, when every lookup has been made.
  if (const Error err = prose->Check()) return err;
  // Done once for all pages after the check, so the builders need not care about the final form of
  // their text.
  for (Page& page : pages) page = Tidy(std::move(page));
  return pages;
}

} // namespace tessellon::manpages
