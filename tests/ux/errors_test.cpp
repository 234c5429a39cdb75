// Typed user errors, their rendering and the console printers.

#include "ux/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <streambuf>
#include <string>

namespace tessellon::ux {
namespace {

// Pins the exact text a user sees for an error, mostly through tables of rows compared character
// for character, so a change of wording, mark or indentation needs its row changed too.
// FormatError has two paths: an error that is itself a UserError gets a header and one indented
// line per filled field, and any other gets a single generic line. The tests follow both paths,
// then the escaping of control characters and the title casing that shapes the header. The last
// one covers the printers, which write a marked line straight to a stream.
TEST(ErrorsTest, FixedKindsRenderEveryLine) {
  struct Row {
    const char* name;
    std::function<Error(std::string, Error)> make;
    const char* want;
  };
  const Row rows[] = {
      {"validation", ValidationError,
       "❌ Validation Error: Invalid image type\n"
       "   Context: Input validation failed\n"
       "   💡 Suggestion: Check your command line arguments and configuration values\n"
       "   📖 Help: https://docs.tessellon.dev/tessellon/docs/validation\n"
       "   🔍 Technical details: open x: no such file or directory\n"},
      {"manifest", ManifestError,
       "❌ Manifest_generation Error: Invalid image type\n"
       "   Context: OSBuild manifest generation issue\n"
       "   💡 Suggestion: Check your package definitions and ensure all required packages are available\n"
       "   📖 Help: https://docs.tessellon.dev/tessellon/docs/manifest-generation\n"
       "   🔍 Technical details: open x: no such file or directory\n"},
      {"filesystem", FilesystemError,
       "❌ Filesystem Error: Invalid image type\n"
       "   Context: Filesystem or disk operation issue\n"
       "   💡 Suggestion: Check available disk space and filesystem permissions\n"
       "   📖 Help: https://docs.tessellon.dev/tessellon/docs/filesystem\n"
       "   🔍 Technical details: open x: no such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The cause is itself a chain of two. Wrap puts its text and a colon before the inner message,
    // giving "open x: no such file or directory", so the technical details line can show the whole
    // chain from the outer cause's message alone.
    const Error err = row.make("Invalid image type", Wrap(NewError("no such file or directory"), "open x"));
    // Fatal on purpose: the next line dereferences this pointer.
    ASSERT_NE(err.As<UserError>(), nullptr);
    // The std::string operand makes this compare contents; two const char* would compare
    // addresses. The manifest row is the one whose type differs from its name, and its underscore
    // survives into the header as "Manifest_generation".
    EXPECT_EQ(err.As<UserError>()->Type, row.name == std::string("manifest") ? "manifest_generation" : row.name);
    EXPECT_EQ(FormatError(err), row.want);
    // Its own text is the message alone; the cause stays reachable.
    EXPECT_EQ(err.Message(), "Invalid image type");
    EXPECT_EQ(err.Cause().Message(), "open x: no such file or directory");
  }
}

// The header is always written, while an empty context, suggestion or help address, or an empty
// Error as cause, drops its own line and leaves the order of the rest alone. An empty type still
// leaves the blanks on both sides of it, hence the two blanks in "❌  Error: m".
TEST(ErrorsTest, EmptyFieldsLeaveTheirLinesOut) {
  struct Row {
    const char* name;
    std::shared_ptr<UserError> err;
    const char* want;
  };
  const Row rows[] = {
      {"type and message only", NewUserError("validation", "Bad input", "", "", Error()),
       "❌ Validation Error: Bad input\n"},
      // Without a help address the technical details follow the suggestion.
      {"cause without help",
       NewUserError("validation", "Found 2 critical system issues", "System diagnostics failed",
                    "Resolve the critical issues above before proceeding", NewError("boom")),
       "❌ Validation Error: Found 2 critical system issues\n"
       "   Context: System diagnostics failed\n"
       "   💡 Suggestion: Resolve the critical issues above before proceeding\n"
       "   🔍 Technical details: boom\n"},
      {"help without suggestion", NewUserError("filesystem", "m", "c", "", Error())->WithHelpURL("https://h/x"),
       "❌ Filesystem Error: m\n"
       "   Context: c\n"
       "   📖 Help: https://h/x\n"},
      {"empty type", NewUserError("", "m", "", "", Error()), "❌  Error: m\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both entry points are checked: FormatError must find the UserError inside the Error and give
    // the same text as the direct call below.
    EXPECT_EQ(FormatError(Error(row.err)), row.want);
    EXPECT_EQ(formatUserError(*row.err), row.want);
  }
}

TEST(ErrorsTest, WithHelpURLChainsOnTheSameError) {
  const std::shared_ptr<UserError> err = NewUserError("validation", "m", "c", "s", Error());
  EXPECT_EQ(err->HelpURL, "");
  // Comparing addresses shows that the call hands back the same object, so it can be chained onto
  // NewUserError inside an expression, as the tables here do.
  EXPECT_EQ(err->WithHelpURL("https://h/y").get(), err.get());
  EXPECT_EQ(err->HelpURL, "https://h/y");
}

TEST(ErrorsTest, AnyOtherErrorRendersAsOneGenericLine) {
  // The inner text "cause" must not show up in the wrapped row: a UserError's message leaves its
  // cause out, so wrapping yields just "build failed: Invalid image type".
  const Error user = ValidationError("Invalid image type", NewError("cause"));
  struct Row {
    const char* name;
    Error err;
    const char* want;
  };
  const Row rows[] = {
      {"plain", NewError("accepts 1 arg(s), received 0"), "❌ Error: accepts 1 arg(s), received 0\n"},
      // A wrapper of a UserError is not one; its cause shows by message only.
      {"wrapped user error", Wrap(user, "build failed"), "❌ Error: build failed: Invalid image type\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FormatError(row.err), row.want);
    EXPECT_EQ(formatGenericError(row.err), row.want);
  }
}

// Every line of a rendering stays one line, and no control character that
// a user's words bring reaches the terminal raw; only the generic line keeps
// the line feeds and tabs the parser lays its suggestions out with.
TEST(ErrorsTest, ControlCharactersInTheFieldsAreEscaped) {
  // The literal is split because a hex escape takes every hex digit that follows, and the "a" of
  // "ation" would become part of it.
  const std::shared_ptr<UserError> user = NewUserError("valid\x1b"
                                                       "ation",
                                                       "Invalid image types: x\x1b[2Jy", "in\rput", "a\nb",
                                                       NewError("open ./x\x1b]0;t\x07.yaml: no such file"))
                                              ->WithHelpURL("https://h/\x7f");
  // The type is title-cased before it is escaped. The raw escape character separates words, so
  // "ation" becomes "Ation"; escaping first would put a backslash before the "x" and capitalize
  // that instead. Control characters with a short name use it, such as \r, \n and \a, and the
  // others appear as hex.
  EXPECT_EQ(FormatError(Error(user)), "❌ Valid\\x1bAtion Error: Invalid image types: x\\x1b[2Jy\n"
                                      "   Context: in\\rput\n"
                                      "   💡 Suggestion: a\\nb\n"
                                      "   📖 Help: https://h/\\x7f\n"
                                      "   🔍 Technical details: open ./x\\x1b]0;t\\a.yaml: no such file\n");
  EXPECT_EQ(FormatError(NewError("unknown \"x\"\n\nDid you mean this?\n\tbuild\n\x1b[2J")),
            "❌ Error: unknown \"x\"\n\nDid you mean this?\n\tbuild\n\\x1b[2J\n");
}

// A letter is raised only at the start of the text or after a separator. Among ASCII characters,
// letters, digits and the underscore join words and the rest separate; beyond ASCII, spaces
// separate but symbols such as "€" do not.
TEST(ErrorsTest, TitleCase) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;
  };
  const Row rows[] = {
      {"single word", "validation", "Validation"},
      {"underscore joins words", "manifest_generation", "Manifest_generation"},
      {"hyphen and blank separate", "disk-io error", "Disk-Io Error"},
      {"punctuation separates", "a.b/c", "A.B/C"},
      {"digits join words", "2nd try4you", "2nd Try4you"},
      {"nothing is lowered", "mIXED CASE", "MIXED CASE"},
      {"empty", "", ""},
      {"non-ASCII letter", "über alles", "Über Alles"},
      {"non-ASCII letter is no separator", "éa", "Éa"},
      {"no-break space separates", "a\u00a0b", "A\u00a0B"},
      {"ideographic space separates", "a\u3000b", "A\u3000B"},
      {"non-ASCII symbol is no separator", "€a", "€a"},
      // The digraph letters have a title case distinct from their upper case.
      {"title case of a digraph", "ǆemal", "ǅemal"},
      {"invalid byte kept",
       "a\xff"
       "b c",
       "A\xff"
       "b C"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TitleCase(row.in), row.want);
  }
}

// A stream buffer that accepts nothing.
class FailingBuffer : public std::streambuf {
protected:
  // Output reaches a buffer one character at a time through overflow or in bulk through xsputn.
  // Both report failure, so an insertion fails whichever way it takes.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ErrorsTest, PrintersWriteOneMarkedLine) {
  struct Row {
    const char* name;
    void (*print)(std::ostream&, std::string_view);
    const char* want;
  };
  const Row rows[] = {
      {"error", PrintError, "\xe2\x9d\x8c done\n"},
      {"warning", PrintWarning, "\xe2\x9a\xa0\xef\xb8\x8f  done\n"},
      {"success", PrintSuccess, "\xe2\x9c\x85 done\n"},
      {"info", PrintInfo, "\xe2\x84\xb9\xef\xb8\x8f  done\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    row.print(out, "done");
    EXPECT_EQ(out.str(), row.want);

    // A user's words in the message keep the line one line, shown escaped.
    std::ostringstream words;
    row.print(words, "done\n\x1b[2J\xc2\x9b\xff");
    // Cuts the five characters of "done\n" off the expected text, which leaves the mark with its
    // one or two blanks.
    const std::string marker = std::string(row.want).substr(0, std::string(row.want).size() - 5);
    EXPECT_EQ(words.str(), marker + "done\\n\\x1b[2J\\u009b\\xff\n");

    // A failing console is ignored, even by a stream set to throw.
    FailingBuffer buffer;
    std::ostream failing(&buffer);
    // With this mask a failed write throws from the insertion itself, so the printer has to deal
    // with the exception and not merely ignore the stream's state.
    failing.exceptions(std::ios::badbit | std::ios::failbit);
    EXPECT_NO_THROW(row.print(failing, "done"));
  }
}

} // namespace
} // namespace tessellon::ux
