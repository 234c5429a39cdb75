#include "actions.h"

#include "base/fs.h"
#include "image.h"

#include <fmt/format.h>

#include <iostream>

namespace tessellon::app {

Error RunMinimalBuild(const cli::Command& cmd, const std::vector<std::string>& args,
                      const std::optional<config::Config>& cfg) {
  // Announce the build and the start-up configuration.
  std::cout << fmt::format("Building image from: {}\n", args.empty() ? std::string() : args.front());
  if (cfg) {
    std::cout << fmt::format("Using configuration from: {}\n", cfg->ActiveRegistry);
    if (Result<config::RegistryConfig> registry = cfg->GetActiveRegistry()) {
      std::cout << fmt::format("Registry: {}/{}\n", registry->BaseURL, registry->Namespace);
    }
  }
  std::cout << std::flush;

  // Generate the document; the output directory is made only once it exists.
  Result<image::Manifest> manifest = image::manifestFromCommand(cmd, args, image::ConfigPolicy::kRequired);
  if (!manifest) return Wrap(manifest.error(), "cannot generate manifest");

  if (Error err = MkdirAll(image::kOutputDir, 0755)) return Wrap(err, "cannot create output directory");
  const std::string path = image::manifestPath();
  Result<std::string> text = image::RenderManifest(manifest->document);
  if (!text) return Wrap(text.error(), "cannot marshal manifest");
  if (Error err = WriteFile(path, *text, 0644, OnFailure::kRemove)) return Wrap(err, "cannot write manifest file");

  std::cout << fmt::format("Manifest generated successfully: {}\n", path)
            << "This is a basic implementation with APT integration.\n"
            << "Full OSBuild integration will be implemented in subsequent phases.\n"
            << std::flush;
  return {};
}

} // namespace tessellon::app
