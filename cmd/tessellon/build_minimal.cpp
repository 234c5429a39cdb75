// The run action of the minimal program's build: the plain announcements,
// the manifest request and the manifest file.

#include "actions.h"

#include "base/text.h"
#include "cli/command.h"
#include "image.h"

#include <fmt/format.h>

#include <ostream>

namespace tessellon::app {

namespace {

// The context this program gives a failed step of writing the manifest.
const char* writeFailurePrefix(image::ManifestWriteStep step) {
  switch (step) {
  case image::ManifestWriteStep::kCreateDirectory: return "cannot create output directory";
  case image::ManifestWriteStep::kRender: return "cannot marshal manifest";
  case image::ManifestWriteStep::kWriteFile: break;
  }
  return "cannot write manifest file";
}

} // namespace

Error RunMinimalBuild(const cli::Command& cmd, const std::vector<std::string>& args,
                      const std::optional<config::Config>& cfg) {
  std::ostream& out = cmd.Out();

  // Announce the build and the start-up configuration; the assembly logs to
  // standard error, so these lines go out before it starts.
  // The reference and the configuration's names are the user's words: their
  // control characters are shown escaped.
  out << fmt::format("Building image from: {}\n", EscapeControls(args.empty() ? std::string() : args.front()));
  if (cfg) {
    out << fmt::format("Using configuration from: {}\n", EscapeControls(cfg->ActiveRegistry));
    if (Result<config::RegistryConfig> registry = cfg->GetActiveRegistry()) {
      out << fmt::format("Registry: {}/{}\n", EscapeControls(registry->BaseURL), EscapeControls(registry->Namespace));
    }
  }
  out.flush();

  // Generate the document; the output directory is made only once it exists.
  Result<image::Manifest> manifest = image::manifestFromCommand(cmd, args, image::ConfigPolicy::kRequired);
  if (!manifest) return Wrap(manifest.error(), "cannot generate manifest");

  if (const auto failure = image::WriteManifestFile(manifest->document)) {
    return Wrap(failure->cause, writeFailurePrefix(failure->step));
  }

  out << fmt::format("Manifest generated successfully: {}\n", image::ManifestPath())
      << "This is a basic implementation with APT integration.\n"
      << "Full OSBuild integration will be implemented in subsequent phases.\n";
  return {};
}

} // namespace tessellon::app
