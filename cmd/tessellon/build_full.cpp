#include "actions.h"

#include "base/fs.h"
#include "cli/command.h"
#include "image.h"
#include "ux/errors.h"
#include "ux/progress.h"
#include "ux/troubleshooting.h"
#include "ux/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace tessellon::app {

namespace {

enum Step { kValidation = 0, kConfig = 1, kManifest = 2, kOutput = 3 };

using image::listFlag;
using image::textFlag;

// Runs the host checks; returns the gate's error when a critical check
// failed with the cross mark.
Error diagnosticsGate(std::ostream& out, bool verbose) {
  ux::PrintInfo(out, "Running system diagnostics...");
  const ux::TroubleshootingGuide guide = ux::NewTroubleshootingGuide(verbose);
  const std::vector<ux::DiagnosticResult> results = guide.RunDiagnostics();
  guide.PrintDiagnostics(results, out);
  const auto criticalIssues = std::count_if(results.begin(), results.end(),
                                            [](const ux::DiagnosticResult& r) { return r.IsCriticalFailure(); });
  if (criticalIssues == 0) return {};
  return Error(ux::NewUserError(
      std::string(ux::kErrorTypeValidation), fmt::format("Found {} critical system issues", criticalIssues),
      "System diagnostics failed", "Resolve the critical issues above before proceeding", Error()));
}

// The input checks in order; the first invalid result is printed and
// returned as a validation error.
Error checkInputs(const cli::Command& cmd, const std::string& imageRef, bool verbose) {
  const ux::Validator validator = ux::NewValidator(verbose);
  std::vector<std::function<ux::ValidationResult()>> checks = {
      [&] { return validator.ValidateImageReference(imageRef); },
      [&] { return validator.ValidateImageTypes(listFlag(cmd, "type")); },
      [&] { return validator.ValidateArchitecture(textFlag(cmd, "target-arch")); },
      [&] { return validator.ValidateRootfsType(textFlag(cmd, "rootfs")); },
      [&] { return validator.ValidateDirectory(textFlag(cmd, "aptcache"), "APT cache"); },
      [&] { return validator.ValidateConfigFile(textFlag(cmd, "config")); },
  };
  for (const std::string& path : listFlag(cmd, "distro-def-path")) {
    checks.emplace_back([&validator, path] { return validator.ValidateDistroDefPath(path); });
  }
  for (const auto& check : checks) {
    const ux::ValidationResult result = check();
    if (!result.Valid) {
      validator.PrintValidationResult(result, cmd.Out());
      return ux::ValidationError(result.Message, Error());
    }
  }
  return {};
}

} // namespace

Error RunBuild(const cli::Command& cmd, const std::vector<std::string>& args, Cells& cells) {
  if (cells.debug) cells.verbose = true;
  const bool verbose = cells.verbose;
  const std::string imageRef = args.empty() ? std::string() : args.front();
  std::ostream& out = cmd.Out();

  // Host checks first, when asked for; warnings never stop the build.
  if (cells.runDiagnostics) {
    if (Error err = diagnosticsGate(out, verbose)) return err;
  }

  if (Error err = checkInputs(cmd, imageRef, verbose)) return err;

  ux::ProgressReporter progress = ux::NewProgressReporter(out, verbose);
  progress.AddStep("validation", "Input validation");
  progress.AddStep("config", "Configuration loading");
  progress.AddStep("manifest", "Manifest generation");
  progress.AddStep("output", "Output file creation");

  // The checks have already passed.
  progress.StartStep(kValidation);
  progress.CompleteStep(kValidation);

  // Report the start-up configuration; the assembly loads its own.
  progress.StartStep(kConfig);
  if (verbose) {
    ux::PrintInfo(out, fmt::format("Building image from: {}", imageRef));
    if (cells.cfg) {
      ux::PrintInfo(out, fmt::format("Using configuration from: {}", cells.cfg->ActiveRegistry));
      if (Result<config::RegistryConfig> registry = cells.cfg->GetActiveRegistry()) {
        ux::PrintInfo(out, fmt::format("Registry: {}/{}", registry->BaseURL, registry->Namespace));
      }
    }
  }
  progress.CompleteStep(kConfig);

  // The assembly logs to standard error; what stands before it comes first.
  progress.StartStep(kManifest);
  out.flush();
  Result<image::Manifest> manifest = image::manifestFromCommand(cmd, args, image::ConfigPolicy::kOptional);
  if (!manifest) {
    progress.FailStep(kManifest, manifest.error());
    return ux::ManifestError("Cannot generate manifest", manifest.error());
  }
  progress.CompleteStep(kManifest);

  progress.StartStep(kOutput);
  const auto failOutput = [&progress](const Error& err, Error userError) {
    progress.FailStep(kOutput, err);
    return userError;
  };
  if (Error err = MkdirAll(image::kOutputDir, 0755)) {
    return failOutput(err, ux::FilesystemError("Cannot create output directory", err));
  }
  const std::string path = image::manifestPath();
  Result<std::string> text = image::RenderManifest(manifest->document);
  if (!text) return failOutput(text.error(), ux::ManifestError("Cannot marshal manifest", text.error()));
  if (Error err = WriteFile(path, *text, 0644, Sync::kToDisk)) {
    return failOutput(err, ux::FilesystemError("Cannot write manifest file", err));
  }
  progress.CompleteStep(kOutput);

  progress.PrintSummary();
  ux::PrintSuccess(out, fmt::format("Manifest generated successfully: {}", path));
  if (verbose) {
    ux::PrintInfo(out, "This implementation includes APT integration and OSBuild manifest generation.");
    ux::PrintInfo(out, "The manifest can be used with osbuild to create bootable images.");
  }
  return {};
}

} // namespace tessellon::app
