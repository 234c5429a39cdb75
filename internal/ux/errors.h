#pragma once

// The full program's typed user errors and their rendering, and the console
// printers.

#include "base/error.h"

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace tessellon::ux {

// The category of a UserError: "validation", "manifest_generation" or
// "filesystem".
using ErrorType = std::string;

inline constexpr std::string_view kErrorTypeValidation = "validation";
inline constexpr std::string_view kErrorTypeManifest = "manifest_generation";
inline constexpr std::string_view kErrorTypeFilesystem = "filesystem";

// The scheme and host of every help address.
inline constexpr std::string_view kHelpBaseURL = "https://docs.tessellon.dev";

// An error for the user: what failed, in which activity, what to do, the
// cause and where to read more. Its own text, the part an error chain shows
// of it, is Message alone.
class UserError final : public ErrorBase, public std::enable_shared_from_this<UserError> {
public:
  UserError(ErrorType type, std::string message, std::string context, std::string suggestion, Error originalErr)
      : Type(std::move(type)), Message(std::move(message)), Context(std::move(context)),
        Suggestion(std::move(suggestion)), OriginalErr(std::move(originalErr)) {}

  [[nodiscard]] std::string Text() const override { return Message; }
  [[nodiscard]] Error Cause() const override { return OriginalErr; }

  // Sets HelpURL and returns this same error, to chain after a constructor.
  std::shared_ptr<UserError> WithHelpURL(std::string url) {
    HelpURL = std::move(url);
    return shared_from_this();
  }

  ErrorType Type;
  std::string Message;
  std::string Context;
  std::string Suggestion;
  Error OriginalErr;
  std::string HelpURL;
};

// A UserError with the five fields set and no help address.
[[nodiscard]] std::shared_ptr<UserError> NewUserError(ErrorType errType, std::string message, std::string context,
                                                      std::string suggestion, Error originalErr);

// The three fixed kinds, each with its context, suggestion and help address.
[[nodiscard]] Error ValidationError(std::string message, Error originalErr);
[[nodiscard]] Error ManifestError(std::string message, Error originalErr);
[[nodiscard]] Error FilesystemError(std::string message, Error originalErr);

// The complete console text for any error, ending with a line feed: the
// detailed rendering for a UserError, "❌ Error: " and the message for any
// other. Control characters in the fields of a UserError are escaped
// ("\x1b[2J", "\n"); in another error's message all but its line feeds and
// tabs are.
[[nodiscard]] std::string FormatError(const Error& err);
[[nodiscard]] std::string formatUserError(const UserError& err);
[[nodiscard]] std::string formatGenericError(const Error& err);

// The title-cased category: "manifest_generation" -> "Manifest_generation".
[[nodiscard]] std::string TitleCase(std::string_view text);

// One marked line each on `writer`: "❌ MESSAGE", "⚠️  MESSAGE", "✅ MESSAGE"
// and "ℹ️  MESSAGE", with the message's control characters escaped. Write
// errors are ignored.
void PrintError(std::ostream& writer, std::string_view message);
void PrintWarning(std::ostream& writer, std::string_view message);
void PrintSuccess(std::ostream& writer, std::string_view message);
void PrintInfo(std::ostream& writer, std::string_view message);

} // namespace tessellon::ux
