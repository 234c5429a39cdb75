// UserError, FormatError and the console printers.

#include "ux/errors.h"

#include "base/text.h"

#include <fmt/format.h>

#include <exception>

namespace tessellon::ux {

namespace {

// Plain concatenation: the base has no trailing slash, so the path must bring its own leading one.
std::string helpAddress(std::string_view path) { return std::string(kHelpBaseURL) + std::string(path); }

// NewUserError yields a shared_ptr, which WithHelpURL needs because it calls shared_from_this. The
// chain therefore ends with the same object, now with its help address, wrapped as an Error.
Error makeKind(std::string_view type, std::string message, std::string context, std::string suggestion,
               Error originalErr, std::string_view helpPath) {
  return Error(NewUserError(std::string(type), std::move(message), std::move(context), std::move(suggestion),
                            std::move(originalErr))
                   ->WithHelpURL(helpAddress(helpPath)));
}

// Console output is best effort: a stream that throws on failure must not
// take the caller down with it.
void write(std::ostream& writer, std::string_view text) {
  // A stream throws only when its exception mask asks for it. Otherwise a failed write just sets
  // the stream's state bits, which are not looked at here.
  try {
    writer << text;
  } catch (const std::exception&) { // NOLINT(bugprone-empty-catch): errors are ignored on purpose
  }
}

// In ASCII, whatever is not a letter, digit or underscore separates words, so "a-b" has two words
// and "a_b" has one. Beyond ASCII only spaces separate; other punctuation there continues the
// word.
bool isSeparator(char32_t c) {
  if (c < 0x80) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return !alnum && c != '_';
  }
  return IsUnicodeSpace(c);
}

// The title-case form of a code point.
char32_t toTitle(char32_t c) {
  // The four digraph letters are the ones whose title case differs from
  // their upper case.
  if (c >= 0x01c4 && c <= 0x01c6) return 0x01c5;
  // Each group holds the upper, title and lower form in that order, so the middle code point is
  // the answer: 0x01c7, 0x01c8 and 0x01c9 all give 0x01c8.
  if (c >= 0x01c7 && c <= 0x01c9) return 0x01c8;
  if (c >= 0x01ca && c <= 0x01cc) return 0x01cb;
  if (c >= 0x01f1 && c <= 0x01f3) return 0x01f2;
  return ToUpperCodePoint(c);
}

} // namespace

std::shared_ptr<UserError> NewUserError(ErrorType errType, std::string message, std::string context,
                                        std::string suggestion, Error originalErr) {
  // Made through make_shared so that WithHelpURL can hand out the same object.
  return std::make_shared<UserError>(std::move(errType), std::move(message), std::move(context), std::move(suggestion),
                                     std::move(originalErr));
}

Error ValidationError(std::string message, Error originalErr) {
  return makeKind(kErrorTypeValidation, std::move(message), "Input validation failed",
                  "Check your command line arguments and configuration values", std::move(originalErr),
                  "/tessellon/docs/validation");
}

// The category contains an underscore, which TitleCase treats as part of the word, so the heading
// reads "Manifest_generation Error".
Error ManifestError(std::string message, Error originalErr) {
  return makeKind(kErrorTypeManifest, std::move(message), "OSBuild manifest generation issue",
                  "Check your package definitions and ensure all required packages are available",
                  std::move(originalErr), "/tessellon/docs/manifest-generation");
}

Error FilesystemError(std::string message, Error originalErr) {
  return makeKind(kErrorTypeFilesystem, std::move(message), "Filesystem or disk operation issue",
                  "Check available disk space and filesystem permissions", std::move(originalErr),
                  "/tessellon/docs/filesystem");
}

std::string FormatError(const Error& err) {
  // A null result from As means there are no structured fields to show, which selects the plain
  // rendering.
  if (const auto* user = err.As<UserError>()) return formatUserError(*user);
  return formatGenericError(err);
}

std::string formatUserError(const UserError& err) {
  // Each field is one line of the rendering, and any may carry a user's
  // words (a path, a reference): a control character in one must neither
  // break the layout nor reach the terminal raw.
  std::string text = fmt::format("❌ {} Error: {}\n", EscapeControls(TitleCase(err.Type)), EscapeControls(err.Message));
  if (!err.Context.empty()) text += fmt::format("   Context: {}\n", EscapeControls(err.Context));
  if (!err.Suggestion.empty()) text += fmt::format("   💡 Suggestion: {}\n", EscapeControls(err.Suggestion));
  if (!err.HelpURL.empty()) text += fmt::format("   📖 Help: {}\n", EscapeControls(err.HelpURL));
  if (err.OriginalErr) {
    text += fmt::format("   🔍 Technical details: {}\n", EscapeControls(err.OriginalErr.Message()));
  }
  return text;
}

// The parser's messages may span lines by design ("Did you mean this?"
// and a tab before each name); their words are escaped where they go in.
std::string formatGenericError(const Error& err) {
  return fmt::format("❌ Error: {}\n", EscapeControls(err.Message(), Layout::kKept));
}

std::string TitleCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starts true so that the first character of the text counts as the start of a word.
  bool afterSeparator = true;
  // The loop has no step of its own: i moves by the decoded byte length at the end of each pass.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    // A bad byte is recognised by U+FFFD together with length 1. A genuine U+FFFD in the text
    // takes three bytes in UTF-8 and so still counts as valid.
    const char32_t c = DecodeUtf8(text, i, length);
    // An undecodable byte is kept as it is and is no separator.
    const bool valid = !(c == 0xfffd && length == 1 && static_cast<unsigned char>(text[i]) >= 0x80);
    const char32_t mapped = valid && afterSeparator ? toTitle(c) : c;
    // Unchanged characters are copied as their source bytes. This keeps a bad byte intact instead
    // of encoding U+FFFD in its place.
    if (mapped == c) {
      out.append(text.substr(i, length));
    } else {
      AppendUtf8(out, mapped);
    }
    // Judged on the original character, for the next pass. In "disk full" the space sets the flag
    // and the "f" after it is raised, giving "Disk Full".
    afterSeparator = valid && isSeparator(c);
    i += length;
  }
  return out;
}

// Each printer writes one line, whatever words the message names.
void PrintError(std::ostream& writer, std::string_view message) {
  write(writer, fmt::format("❌ {}\n", EscapeControls(message)));
}

void PrintWarning(std::ostream& writer, std::string_view message) {
  write(writer, fmt::format("⚠️  {}\n", EscapeControls(message)));
}

void PrintSuccess(std::ostream& writer, std::string_view message) {
  write(writer, fmt::format("✅ {}\n", EscapeControls(message)));
}

void PrintInfo(std::ostream& writer, std::string_view message) {
  write(writer, fmt::format("ℹ️  {}\n", EscapeControls(message)));
}

} // namespace tessellon::ux
