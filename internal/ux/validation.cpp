// The input validator.

#include "ux/validation.h"

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/trusted_dir.h"
#include "config/build_values.h"
#include "ux/errors.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tessellon::ux {

namespace {

// Gives the build's input checks their verdicts. Most of them test their failure conditions one
// after another and return at the first that holds, so the order of the tests decides which
// message the user reads; the image type check instead gathers all bad entries into one message.
// The helpers valid() and invalid() build every result, and the arrays from config serve both the
// membership test and the suggestion text, so the two cannot disagree. Validator holds no state
// but its print flag, so the checks may run in any order, but a directory check can create the
// directory it is asked about.
constexpr std::string_view kBootcExample = "Example: registry.tessellon.dev/tessellon/debian-bootc:latest";

using config::kArchitectures;
using config::kImageTypes;
using config::kRootfsTypes;

ValidationResult valid() { return {true, {}, {}}; }

// A message is one sentence that may name the user's input: it is escaped
// here, so that every place it is shown (the result, the error and its echo)
// gets no raw control character.
ValidationResult invalid(const std::string& message, std::vector<std::string> suggestions) {
  // Only the message is escaped. The suggestions pass through as given, so text typed by the user
  // belongs in the message and not in a hint.
  return {false, EscapeControls(message), std::move(suggestions)};
}

// The match is exact and case-sensitive: "AMD64" does not match "amd64". N is deduced from the
// array, so a list in config can grow without a change here.
template <std::size_t N> bool oneOf(const std::array<std::string_view, N>& choices, std::string_view value) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// The choices as the suggestions list them: "amd64, arm64, ...".
template <std::size_t N> std::string listed(const std::array<std::string_view, N>& choices) {
  return fmt::format("{}", fmt::join(choices, ", "));
}

// The characters of "^[a-zA-Z0-9._/:+-]+$", tested directly: same verdict as
// the regular expression without its cost.
bool isReferenceChar(char c) {
  // Explicit ranges keep the test independent of the locale, and each byte of a multi-byte UTF-8
  // character falls outside them. The string_view ends before the literal's terminating null, so
  // an embedded null byte is rejected too.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._/:+-").find(c) != std::string_view::npos;
}

// The last element's extension from its last dot, in ASCII lower case; empty
// when the element has no dot.
std::string lowerExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Cutting at the last slash first keeps a dot in a directory name out of the result:
  // "conf.d/registry" gives the element "registry" and so no extension, while
  // ".config/registry.YAML" gives ".yaml".
  const std::string_view element = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = element.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ToLowerAscii(std::string(element.substr(dot)));
}

} // namespace

Validator NewValidator(bool verbose) { return Validator{verbose}; }

ValidationResult Validator::ValidateImageReference(const std::string& imageRef) const {
  if (imageRef.empty()) {
    return invalid("Image reference cannot be empty",
                   {"Provide a valid container image reference", std::string(kBootcExample),
                    "Example: hub.tessellon.dev/debian:bookworm-slim"});
  }
  // One separator is enough: "debian" stops here, while "debian:12" and "team/image" go on. As
  // this precedes the character test, "my image" is reported for its format and not for its space.
  if (imageRef.find_first_of(":/") == std::string::npos) {
    return invalid("Invalid image reference format",
                   {"Image reference should contain registry, namespace, and tag",
                    "Example: registry.tessellon.dev/namespace/image:tag", "Example: image:tag"});
  }
  // This judges single characters, not the structure of the reference. "@" is not in the set, so a
  // reference by digest such as "debian@sha256:..." is refused here.
  if (!std::all_of(imageRef.begin(), imageRef.end(), isReferenceChar)) {
    return invalid("Image reference contains invalid characters",
                   {"Use only alphanumeric characters, dots, underscores, slashes, hyphens, and colons",
                    std::string(kBootcExample)});
  }
  return valid();
}

ValidationResult Validator::ValidateImageTypes(const std::vector<std::string>& imageTypes) const {
  if (imageTypes.empty()) {
    return invalid("At least one image type must be specified",
                   {"Specify one or more image types: " + listed(kImageTypes), "Example: --type qcow2 --type ami"});
  }
  // All unknown entries are collected before returning, so one run shows every mistake: bad
  // entries "foo" and "bar" give "Invalid image types: foo, bar". Order and repeats are kept as
  // given.
  std::vector<std::string> unknown;
  for (const std::string& type : imageTypes) {
    if (!oneOf(kImageTypes, type)) unknown.push_back(type);
  }
  if (unknown.empty()) return valid();
  return invalid(fmt::format("Invalid image types: {}", Join(unknown, ", ")),
                 {"Supported image types: " + listed(kImageTypes), "Check spelling and case sensitivity"});
}

ValidationResult Validator::ValidateArchitecture(const std::string& arch) const {
  // An empty value has its own message, since the one for unsupported values would end in a bare
  // colon.
  if (arch.empty()) {
    return invalid("Target architecture cannot be empty",
                   {"Specify a valid architecture: " + listed(kArchitectures), "Example: --target-arch amd64"});
  }
  if (oneOf(kArchitectures, arch)) return valid();
  return invalid(fmt::format("Unsupported architecture: {}", arch),
                 {"Supported architectures: " + listed(kArchitectures), "Use --target-arch amd64 for x86_64 systems"});
}

ValidationResult Validator::ValidateRootfsType(const std::string& rootfsType) const {
  // Empty means the default file system, chosen elsewhere.
  if (rootfsType.empty() || oneOf(kRootfsTypes, rootfsType)) return valid();
  return invalid(fmt::format("Unsupported root filesystem type: {}", rootfsType),
                 {"Supported filesystem types: " + listed(kRootfsTypes),
                  fmt::format("Leave empty to use default ({})", config::kDefaultRootfsType)});
}

ValidationResult Validator::ValidateDirectory(const std::string& path, const std::string& purpose) const {
  if (path.empty()) {
    return invalid(fmt::format("{} path cannot be empty", purpose),
                   {fmt::format("Specify a valid directory path for {}", purpose), "Use absolute or relative paths"});
  }
  Result<struct stat> st = Stat(path);
  if (!st) {
    const Error err = st.error();
    // Only a path that does not exist leads on to creation. Any other error, such as a denied
    // search permission on a parent, says nothing about whether the directory is there, so it is
    // reported instead.
    if (!IsNotExist(err)) {
      return invalid(fmt::format("Cannot access {} directory: {}", purpose, err.Message()),
                     {"Check directory permissions", "Ensure the path is accessible"});
    }
    // A valid result promises the directory exists afterwards. It is made
    // as the solver opens its cache: never through another user's link.
    if (Error mkdirErr = MakeTrustedDirectory(path, 0755)) {
      return invalid(
          fmt::format("Cannot create {} directory: {}", purpose, mkdirErr.Message()),
          {"Check parent directory permissions", "Use a different directory path", "Run with appropriate permissions"});
    }
    return valid();
  }
  // For an existing directory only the type counts; its mode is left as it is, since 0755 applies
  // to creation alone.
  if (S_ISDIR(st->st_mode)) return valid();
  return invalid(fmt::format("{} path is not a directory: {}", purpose, path),
                 {"Specify a directory path, not a file", "Check the path exists and is a directory"});
}

ValidationResult Validator::ValidateConfigFile(const std::string& configPath) const {
  // Empty means the configuration search applies.
  if (configPath.empty()) return valid();
  Result<struct stat> st = Stat(configPath);
  if (!st) {
    const Error err = st.error();
    // Unlike a directory, a configuration file that does not exist is an error, and nothing is
    // created in its place.
    if (IsNotExist(err)) {
      return invalid(fmt::format("Configuration file not found: {}", configPath),
                     {"Check the file path is correct", "Create a configuration file at the specified path",
                      "Leave empty to use default configuration"});
    }
    return invalid(fmt::format("Cannot access configuration file: {}", err.Message()),
                   {"Check file permissions", "Ensure the file is accessible"});
  }
  // The type is tested before the extension, as a directory named "registry.yaml" would otherwise
  // pass.
  if (S_ISDIR(st->st_mode)) {
    return invalid(fmt::format("Configuration path is a directory, not a file: {}", configPath),
                   {"Specify a file path, not a directory", "Example: .config/registry.yaml"});
  }
  const std::string ext = lowerExtension(configPath);
  if (ext == ".yaml" || ext == ".yml") return valid();
  return invalid(fmt::format("Configuration file should be YAML format: {}", configPath),
                 {"Use .yaml or .yml extension", "Example: .config/registry.yaml"});
}

ValidationResult Validator::ValidateDistroDefPath(const std::string& path) const {
  // The empty path is caught here, ahead of the same test in ValidateDirectory, so that the hints
  // can show the default path as an example.
  if (path.empty()) {
    return invalid("Distribution definition path cannot be empty",
                   {"Specify a valid directory path containing package definitions",
                    fmt::format("Example: {}", config::kDefaultDistroDefPath)});
  }
  return ValidateDirectory(path, "distribution definition");
}

void Validator::PrintValidationResult(const ValidationResult& result, std::ostream& out) const {
  if (!result.Valid) {
    PrintError(out, result.Message);
    // Each invalid result built above carries suggestions; the test spares a result made elsewhere
    // without them a heading with nothing below.
    if (!result.Suggestions.empty()) {
      out << "💡 Suggestions:\n";
      for (const std::string& suggestion : result.Suggestions) out << "   • " << suggestion << '\n';
    }
  } else if (verbose) {
    PrintInfo(out, "Validation passed");
  }
}

} // namespace tessellon::ux
