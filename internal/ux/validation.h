#pragma once

// The input checks of a build, in their fixed order, and their verdicts.

#include <ostream>
#include <string>
#include <vector>

namespace tessellon::ux {

// The verdict on one input: acceptable, or what is wrong and hints on what to
// do about it. A valid result carries no message and no suggestions.
struct ValidationResult {
  bool Valid = false;
  std::string Message;
  std::vector<std::string> Suggestions;
};

// Checks the build command's inputs before any work is done. The checks never
// fail themselves: every problem, file-system errors included, becomes an
// invalid result. `verbose` only makes PrintValidationResult confirm a valid
// result.
struct Validator {
  bool verbose = false;

  // Invalid when empty, when it has neither ":" nor "/", or when it holds a
  // character other than ASCII letters, digits and . _ / : + -.
  [[nodiscard]] ValidationResult ValidateImageReference(const std::string& imageRef) const;
  // Invalid when empty or when any entry is not one of config::kImageTypes.
  [[nodiscard]] ValidationResult ValidateImageTypes(const std::vector<std::string>& imageTypes) const;
  // Invalid unless one of config::kArchitectures.
  [[nodiscard]] ValidationResult ValidateArchitecture(const std::string& arch) const;
  // Valid when empty or one of config::kRootfsTypes.
  [[nodiscard]] ValidationResult ValidateRootfsType(const std::string& rootfsType) const;
  // Valid when the path is a directory afterwards: a missing directory is
  // created with its parents (0755). `purpose` names the directory's role in
  // the messages.
  [[nodiscard]] ValidationResult ValidateDirectory(const std::string& path, const std::string& purpose) const;
  // Valid when empty, or when the path is an existing non-directory whose
  // extension is .yaml or .yml in any case. The content is not read.
  [[nodiscard]] ValidationResult ValidateConfigFile(const std::string& configPath) const;
  // Invalid when empty, else ValidateDirectory with "distribution definition".
  [[nodiscard]] ValidationResult ValidateDistroDefPath(const std::string& path) const;

  // Writes to `out` an invalid result as "❌ MESSAGE" followed by its
  // suggestions, a valid one as "ℹ️  Validation passed" when verbose, else
  // nothing.
  void PrintValidationResult(const ValidationResult& result, std::ostream& out) const;
};

// A Validator holding `verbose`.
[[nodiscard]] Validator NewValidator(bool verbose);

} // namespace tessellon::ux
