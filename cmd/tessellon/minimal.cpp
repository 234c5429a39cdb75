// The minimal program's command tree and start-up.

#include "minimal.h"

#include "actions.h"
#include "base/log.h"
#include "build_flags.h"
#include "cli/command.h"
#include "config/config.h"
#include "version.h"

#include <fmt/format.h>

#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

namespace tessellon::app {

// Builds a small command tree over a configuration that is loaded first, then executes it once.
// The build action refers to the caller's optional, not a copy, so that object has to stay alive
// while the tree can run. An empty optional is a normal state here: it means the load failed and
// the run continued.
std::unique_ptr<cli::Command> NewMinimalCommandTree(const std::optional<config::Config>& cfg) {
  // The long text is the short one: this program has no examples to show.
  const std::string rootText = "Create a bootable image from a Debian bootc container";
  auto rootCmd = std::make_unique<cli::Command>("tessellon", rootText, rootText);

  auto buildCmd =
      std::make_unique<cli::Command>("build IMAGE_NAME", "Build a bootable image from a Debian bootc container");
  buildCmd->SetArgs(cli::ExactArgs(1)).SetRun([&cfg](const cli::Command& cmd, const std::vector<std::string>& a) {
    return RunMinimalBuild(cmd, a, cfg);
  });

  auto versionCmd = std::make_unique<cli::Command>("version", "Show version information");
  versionCmd->SetArgs(cli::ArbitraryArgs()).SetRun([](const cli::Command& cmd, const std::vector<std::string>&) {
    cmd.Out() << "tessellon v" << kVersion << "\n"
              << "Minimal implementation for testing\n";
    return Error();
  });

  // Needs buildCmd before it is moved into the root, after which the pointer is null.
  RegisterBuildFlags(buildCmd->Flags());
  rootCmd->AddCommand(std::move(buildCmd));
  rootCmd->AddCommand(std::move(versionCmd));
  return rootCmd;
}

int RunMinimalProgram(const std::vector<std::string>& args) {
  // Without a configuration the commands run on their defaults; this
  // program always says so.
  std::optional<config::Config> cfg;
  if (auto loaded = config::LoadConfig("")) {
    // Filled before the tree exists; cfg is also declared before rootCmd and so outlives it.
    cfg = std::move(*loaded);
  } else {
    log::Print(fmt::format("Warning: Could not load configuration: {}", loaded.error().Message()));
    log::Print("Using default settings...");
  }

  const std::unique_ptr<cli::Command> rootCmd = NewMinimalCommandTree(cfg);
  if (const Error err = rootCmd->Execute(args, std::cout, std::cerr)) {
    // Empties the buffer first, so the command's own output is written before the error line is
    // logged.
    std::cout.flush();
    log::Print(fmt::format("Error: {}", err.Message()));
    return 1;
  }
  // Flushes on success too, before RunMain works out the final status.
  std::cout.flush();
  return 0;
}

} // namespace tessellon::app
