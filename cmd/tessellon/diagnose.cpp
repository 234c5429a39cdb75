// The run action of the full program's diagnose command.

#include "actions.h"

#include "cli/command.h"
#include "ux/errors.h"
#include "ux/troubleshooting.h"

#include <fmt/format.h>

#include <ostream>

namespace tessellon::app {

// Prints the full results before counting them, so the closing lines can point to the issues
// "above". Only the critical count decides the returned error: 0 critical and 2 warnings still
// return an empty Error, which means success.
Error RunDiagnose(const cli::Command& cmd, const std::vector<std::string>& /*args*/, GlobalSettings& settings) {
  // Must come before the guide is made, since the guide is given the verbose flag at creation.
  if (settings.debug) settings.verbose = true;
  std::ostream& out = cmd.Out();

  ux::PrintInfo(out, "Running comprehensive system diagnostics...");
  const ux::TroubleshootingGuide guide = ux::NewTroubleshootingGuide(settings.verbose);
  const std::vector<ux::DiagnosticResult> results = guide.RunDiagnostics();
  guide.PrintDiagnostics(results, out);

  // Binds by position, so the names depend on the member order of what CountIssues returns.
  const auto [criticalIssues, warnings] = ux::CountIssues(results);
  out << "\n";

  if (criticalIssues > 0) {
    ux::PrintError(out, fmt::format("Found {} critical issues that must be resolved", criticalIssues));
    ux::PrintInfo(out, "Please resolve the critical issues above before building images.");
    return Error(ux::NewUserError(
        std::string(ux::kErrorTypeValidation), fmt::format("System has {} critical issues", criticalIssues),
        "System diagnostics failed", "Resolve the critical issues above before proceeding", Error()));
  }
  // Reached only without critical issues; with 1 critical and 2 warnings, the warning count gets
  // no line of its own.
  if (warnings > 0) {
    ux::PrintWarning(out, fmt::format("Found {} warnings (non-critical)", warnings));
    ux::PrintInfo(out, "Your system is ready, but consider addressing the warnings above.");
  } else {
    ux::PrintSuccess(out, "All diagnostics passed - your system is ready for building images!");
  }
  return {};
}

} // namespace tessellon::app
