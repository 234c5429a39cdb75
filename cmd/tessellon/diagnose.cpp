#include "actions.h"

#include "cli/command.h"
#include "ux/errors.h"
#include "ux/troubleshooting.h"

#include <fmt/format.h>

#include <ostream>

namespace tessellon::app {

Error RunDiagnose(const cli::Command& cmd, const std::vector<std::string>& /*args*/, Cells& cells) {
  if (cells.debug) cells.verbose = true;
  std::ostream& out = cmd.Out();

  ux::PrintInfo(out, "Running comprehensive system diagnostics...");
  const ux::TroubleshootingGuide guide = ux::NewTroubleshootingGuide(cells.verbose);
  const std::vector<ux::DiagnosticResult> results = guide.RunDiagnostics();
  guide.PrintDiagnostics(results, out);

  // A critical result counts only with the cross mark; an unreachable
  // network target (cross mark, not critical) counts as nothing.
  int criticalIssues = 0;
  int warnings = 0;
  for (const ux::DiagnosticResult& result : results) {
    if (result.IsCriticalFailure()) {
      ++criticalIssues;
    } else if (result.HasWarningMark()) {
      ++warnings;
    }
  }
  out << "\n";

  if (criticalIssues > 0) {
    ux::PrintError(out, fmt::format("Found {} critical issues that must be resolved", criticalIssues));
    ux::PrintInfo(out, "Please resolve the critical issues above before building images.");
    return Error(ux::NewUserError(
        std::string(ux::kErrorTypeValidation), fmt::format("System has {} critical issues", criticalIssues),
        "System diagnostics failed", "Resolve the critical issues above before proceeding", Error()));
  }
  if (warnings > 0) {
    ux::PrintWarning(out, fmt::format("Found {} warnings (non-critical)", warnings));
    ux::PrintInfo(out, "Your system is ready, but consider addressing the warnings above.");
  } else {
    ux::PrintSuccess(out, "All diagnostics passed - your system is ready for building images!");
  }
  return {};
}

} // namespace tessellon::app
