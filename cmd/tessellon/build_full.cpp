// The run action of the full program's build: the diagnostics gate, the
// input checks, the progress steps and the typed errors around the manifest
// request.

#include "actions.h"

#include "cli/command.h"
#include "image.h"
#include "ux/errors.h"
#include "ux/progress.h"
#include "ux/troubleshooting.h"
#include "ux/validation.h"

#include <fmt/format.h>

#include <functional>
#include <ostream>

namespace tessellon::app {

namespace {

// The progress plan's steps, in the order they are added.
enum class Step { kValidation, kConfig, kManifest, kOutput };

// The reporter's index of a step.
constexpr int at(Step step) { return static_cast<int>(step); }

using image::ListFlag;
using image::TextFlag;

// Runs the host checks; returns the gate's error when a critical check
// failed with the cross mark.
Error diagnosticsGate(std::ostream& out, bool verbose) {
  ux::PrintInfo(out, "Running system diagnostics...");
  const ux::TroubleshootingGuide guide = ux::NewTroubleshootingGuide(verbose);
  const std::vector<ux::DiagnosticResult> results = guide.RunDiagnostics();
  guide.PrintDiagnostics(results, out);
  const int criticalIssues = ux::CountIssues(results).critical;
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
      [&] { return validator.ValidateImageTypes(ListFlag(cmd, "type")); },
      [&] { return validator.ValidateArchitecture(TextFlag(cmd, "target-arch")); },
      [&] { return validator.ValidateRootfsType(TextFlag(cmd, "rootfs")); },
      [&] { return validator.ValidateDirectory(TextFlag(cmd, "aptcache"), "APT cache"); },
      [&] { return validator.ValidateConfigFile(TextFlag(cmd, "config")); },
  };
  for (const std::string& path : ListFlag(cmd, "distro-def-path")) {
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

// The user error of a failed step of writing the manifest; a rendering
// failure is a generation error, although the output step is the one
// marked failed.
Error writeFailureError(const image::ManifestWriteFailure& failure) {
  switch (failure.step) {
  case image::ManifestWriteStep::kCreateDirectory:
    return ux::FilesystemError("Cannot create output directory", failure.cause);
  case image::ManifestWriteStep::kRender: return ux::ManifestError("Cannot marshal manifest", failure.cause);
  case image::ManifestWriteStep::kWriteFile: break;
  }
  return ux::FilesystemError("Cannot write manifest file", failure.cause);
}

} // namespace

Error RunBuild(const cli::Command& cmd, const std::vector<std::string>& args, GlobalSettings& settings) {
  if (settings.debug) settings.verbose = true;
  const bool verbose = settings.verbose;
  const std::string imageRef = args.empty() ? std::string() : args.front();
  std::ostream& out = cmd.Out();

  // Host checks first, when asked for; warnings never stop the build.
  if (settings.runDiagnostics) {
    if (Error err = diagnosticsGate(out, verbose)) return err;
  }

  if (Error err = checkInputs(cmd, imageRef, verbose)) return err;

  ux::ProgressReporter progress = ux::NewProgressReporter(out, verbose);
  progress.AddStep("validation", "Input validation");
  progress.AddStep("config", "Configuration loading");
  progress.AddStep("manifest", "Manifest generation");
  progress.AddStep("output", "Output file creation");

  // The checks have already passed.
  progress.StartStep(at(Step::kValidation));
  progress.CompleteStep(at(Step::kValidation));

  // Report the start-up configuration; the assembly loads its own.
  progress.StartStep(at(Step::kConfig));
  if (verbose) {
    ux::PrintInfo(out, fmt::format("Building image from: {}", imageRef));
    if (settings.cfg) {
      ux::PrintInfo(out, fmt::format("Using configuration from: {}", settings.cfg->ActiveRegistry));
      if (Result<config::RegistryConfig> registry = settings.cfg->GetActiveRegistry()) {
        ux::PrintInfo(out, fmt::format("Registry: {}/{}", registry->BaseURL, registry->Namespace));
      }
    }
  }
  progress.CompleteStep(at(Step::kConfig));

  // The assembly logs to standard error; what stands before it comes first.
  progress.StartStep(at(Step::kManifest));
  out.flush();
  Result<image::Manifest> manifest = image::manifestFromCommand(cmd, args, image::ConfigPolicy::kOptional);
  if (!manifest) {
    progress.FailStep(at(Step::kManifest), manifest.error());
    return ux::ManifestError("Cannot generate manifest", manifest.error());
  }
  progress.CompleteStep(at(Step::kManifest));

  progress.StartStep(at(Step::kOutput));
  if (const auto failure = image::WriteManifestFile(manifest->document)) {
    progress.FailStep(at(Step::kOutput), failure->cause);
    return writeFailureError(*failure);
  }
  progress.CompleteStep(at(Step::kOutput));

  progress.PrintSummary();
  ux::PrintSuccess(out, fmt::format("Manifest generated successfully: {}", image::ManifestPath()));
  if (verbose) {
    ux::PrintInfo(out, "This implementation includes APT integration and OSBuild manifest generation.");
    ux::PrintInfo(out, "The manifest can be used with osbuild to create bootable images.");
  }
  return {};
}

} // namespace tessellon::app
