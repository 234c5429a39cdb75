#include "actions.h"

#include "ux/errors.h"
#include "ux/troubleshooting.h"

#include <fmt/format.h>

#include <iostream>

namespace tessellon::app {

Error RunDiagnose(const cli::Command& /*cmd*/, const std::vector<std::string>& /*args*/, Cells& cells) {
  if (cells.debug) cells.verbose = true;

  ux::PrintInfo(std::cout, "Running comprehensive system diagnostics...");
  const ux::TroubleshootingGuide guide = ux::NewTroubleshootingGuide(cells.verbose);
  const std::vector<ux::DiagnosticResult> results = guide.RunDiagnostics();
  guide.PrintDiagnostics(results, std::cout);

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
  std::cout << "\n";

  if (criticalIssues > 0) {
    ux::PrintError(std::cout, fmt::format("Found {} critical issues that must be resolved", criticalIssues));
    ux::PrintInfo(std::cout, "Please resolve the critical issues above before building images.");
    std::cout << std::flush;
    return Error(ux::NewUserError(std::string(ux::kErrorTypeValidation),
                                  fmt::format("System has {} critical issues", criticalIssues),
                                  "System diagnostics failed", "Resolve the critical issues above before proceeding",
                                  Error()));
  }
  if (warnings > 0) {
    ux::PrintWarning(std::cout, fmt::format("Found {} warnings (non-critical)", warnings));
    ux::PrintInfo(std::cout, "Your system is ready, but consider addressing the warnings above.");
  } else {
    ux::PrintSuccess(std::cout, "All diagnostics passed - your system is ready for building images!");
  }
  std::cout << std::flush;
  return {};
}

} // namespace tessellon::app
