#include "actions.h"

#include "base/fs.h"
#include "cli/command.h"
#include "image.h"

#include <fmt/format.h>

#include <ostream>

namespace tessellon::app {

Error RunMinimalBuild(const cli::Command& cmd, const std::vector<std::string>& args,
                      const std::optional<config::Config>& cfg) {
  std::ostream& out = cmd.Out();

  // Announce the build and the start-up configuration; the assembly logs to
  // standard error, so these lines go out before it starts.
  out << fmt::format("Building image from: {}\n", args.empty() ? std::string() : args.front());
  if (cfg) {
    out << fmt::format("Using configuration from: {}\n", cfg->ActiveRegistry);
    if (Result<config::RegistryConfig> registry = cfg->GetActiveRegistry()) {
      out << fmt::format("Registry: {}/{}\n", registry->BaseURL, registry->Namespace);
    }
  }
  out.flush();

  // Generate the document; the output directory is made only once it exists.
  Result<image::Manifest> manifest = image::manifestFromCommand(cmd, args, image::ConfigPolicy::kRequired);
  if (!manifest) return Wrap(manifest.error(), "cannot generate manifest");

  if (Error err = MkdirAll(image::kOutputDir, 0755)) return Wrap(err, "cannot create output directory");
  const std::string path = image::manifestPath();
  Result<std::string> text = image::RenderManifest(manifest->document);
  if (!text) return Wrap(text.error(), "cannot marshal manifest");
  if (Error err = WriteFile(path, *text, 0644, Sync::kToDisk)) return Wrap(err, "cannot write manifest file");

  out << fmt::format("Manifest generated successfully: {}\n", path)
      << "This is a basic implementation with APT integration.\n"
      << "Full OSBuild integration will be implemented in subsequent phases.\n";
  return {};
}

} // namespace tessellon::app
