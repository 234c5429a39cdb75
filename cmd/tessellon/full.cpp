// The full program's command tree and start-up.

#include "full.h"

#include "actions.h"
#include "base/log.h"
#include "build_flags.h"
#include "cli/command.h"
#include "config/config.h"
#include "ux/errors.h"
#include "ux/troubleshooting.h"
#include "version.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::app {

namespace {

// Ties one command tree to one GlobalSettings object, then loads, parses and runs. The parser
// fills that object through the pointers given to BoolVar, the configuration load fills its cfg,
// and the build and diagnose actions receive it by reference, so it is declared ahead of the tree
// and destroyed after it. A failed configuration load does not end the run; an error from Execute
// does, with status 1.
constexpr std::string_view kExampleImage = "registry.tessellon.dev/tessellon/debian-bootc:latest";

// Both {0} placeholders take the single argument, so the two examples cannot drift apart. The text
// is a format string: a literal brace added to it has to be doubled.
std::string rootLong() {
  return fmt::format("Create a bootable image from a Debian bootc container.\n"
                     "\n"
                     "This tool builds bootable disk images from Debian bootc containers using APT\n"
                     "for package management and OSBuild for image generation.\n"
                     "\n"
                     "Examples:\n"
                     "  # Build a qcow2 image\n"
                     "  tessellon build {0}\n"
                     "\n"
                     "  # Build multiple image types\n"
                     "  tessellon build --type qcow2 --type ami {0}\n"
                     "\n"
                     "  # Run system diagnostics\n"
                     "  tessellon diagnose\n"
                     "\n"
                     "  # Show detailed help\n"
                     "  tessellon build --help",
                     kExampleImage);
}

// The tool names are read from ux::kRequiredTools, so the help follows that table. Two entries
// named a and b would give "- Required tools (a, b)".
std::string diagnoseLong() {
  std::vector<std::string_view> tools;
  tools.reserve(ux::kRequiredTools.size());
  for (const ux::RequiredTool& tool : ux::kRequiredTools) tools.push_back(tool.name);
  return fmt::format("Run comprehensive system diagnostics to check if your system\n"
                     "is ready for building Debian bootc images.\n"
                     "\n"
                     "This command checks:\n"
                     "- Required tools ({})\n"
                     "- System resources (disk space, memory)\n"
                     "- File permissions\n"
                     "- Network connectivity\n"
                     "- Container runtime functionality",
                     fmt::join(tools, ", "));
}

} // namespace

std::unique_ptr<cli::Command> NewFullCommandTree(GlobalSettings& settings) {
  // The parser writes the root flags into `settings`; the run actions read
  // them by reference.
  auto rootCmd =
      std::make_unique<cli::Command>("tessellon", "Create a bootable image from a Debian bootc container", rootLong());
  // Persistent flags may also stand after a subcommand, as in `build IMAGE -v`.
  cli::FlagSet& rootFlags = rootCmd->PersistentFlags();
  rootFlags.BoolVar(&settings.verbose, "verbose", 'v', false, "Enable verbose output");
  rootFlags.BoolVar(&settings.debug, "debug", 'd', false, "Enable debug output (includes verbose)");
  rootFlags.BoolVar(&settings.runDiagnostics, "diagnose", '\0', false, "Run system diagnostics before operations");

  auto buildCmd =
      std::make_unique<cli::Command>("build IMAGE_NAME", "Build a bootable image from a Debian bootc container");
  // Captured by reference because the tree is built before the flags are parsed and the
  // configuration is loaded; a copy taken here would hold only the initial values.
  buildCmd->SetArgs(cli::ExactArgs(1)).SetRun([&settings](const cli::Command& cmd, const std::vector<std::string>& a) {
    return RunBuild(cmd, a, settings);
  });

  auto diagnoseCmd =
      std::make_unique<cli::Command>("diagnose", "Run system diagnostics to check prerequisites", diagnoseLong());
  diagnoseCmd->SetArgs(cli::ArbitraryArgs())
      .SetRun([&settings](const cli::Command& cmd, const std::vector<std::string>& a) {
        return RunDiagnose(cmd, a, settings);
      });

  auto versionCmd = std::make_unique<cli::Command>("version", "Show version information");
  versionCmd->SetArgs(cli::ArbitraryArgs()).SetRun([](const cli::Command& cmd, const std::vector<std::string>&) {
    // Goes to the stream handed to Execute, so a caller can collect the text instead of printing
    // it.
    cmd.Out() << "tessellon v" << kVersion << "\n"
              << "Tessellon with APT integration\n"
              << "Built with comprehensive error handling and UX improvements\n";
    // An empty Error tests false, which Execute's caller takes as success.
    return Error();
  });

  // Has to come before the move below, which leaves buildCmd null.
  RegisterBuildFlags(buildCmd->Flags());
  rootCmd->AddCommand(std::move(buildCmd));
  rootCmd->AddCommand(std::move(diagnoseCmd));
  rootCmd->AddCommand(std::move(versionCmd));
  return rootCmd;
}

int RunFullProgram(const std::vector<std::string>& args) {
  GlobalSettings settings;
  const std::unique_ptr<cli::Command> rootCmd = NewFullCommandTree(settings);

  // Without a configuration the commands run on their defaults.
  Error configErr;
  if (auto loaded = config::LoadConfig("")) {
    settings.cfg = std::move(*loaded);
  } else {
    // Kept for later, since whether to report it depends on the arguments.
    configErr = loaded.error();
  }

  // The warning depends on -v/-d as the real parse will read them, which
  // needs the whole tree (a build flag may take "-v" as its value); it
  // still comes before any output of the command.
  if (configErr) {
    // The result is a separate flag set, used just for this decision. With `-d build IMAGE` both
    // warning lines appear; with `build IMAGE` the failure stays silent and the run goes on.
    const cli::FlagSet given = rootCmd->PreParse(args);
    if (given.IsOn("verbose") || given.IsOn("debug")) {
      log::Print(fmt::format("Warning: Could not load configuration: {}", configErr.Message()));
      log::Print("Using default settings...");
    }
  }

  if (const Error err = rootCmd->Execute(args, std::cout, std::cerr)) {
    std::cout << ux::FormatError(err) << std::flush;
    return 1;
  }
  // Pushes out buffered text before RunMain asks its StdoutWatch for the final status.
  std::cout.flush();
  return 0;
}

} // namespace tessellon::app
