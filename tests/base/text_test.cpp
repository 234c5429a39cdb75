// The text forms.

#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessellon {
namespace {

using namespace std::chrono_literals;

// Runs the text helpers over tables of inputs and expected results: quoting, escaping of controls,
// list and duration forms, trimming and ASCII case. No state is shared between the tests. The
// tables set valid UTF-8 characters beside broken bytes, because the helpers must treat a
// character as a whole and a stray byte by itself. Some literals are split in two, since a letter
// such as "b" right after a hex escape would be read as one more hex digit.
TEST(TextTest, QuoteEscapesLikeTheParserMessages) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"plain", "frob", "\"frob\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"controls", "a\tb\nc\x01", "\"a\\tb\\nc\\x01\""},
      {"vertical tab has its own escape", "a\vb", "\"a\\vb\""},
      {"printable unicode stays", "caf\xc3\xa9 \xe2\x9c\x85", "\"caf\xc3\xa9 \xe2\x9c\x85\""},
      {"no-break space is escaped",
       "a\xc2\xa0"
       "b",
       "\"a\\u00a0b\""},
      {"soft hyphen is escaped", "co\xc2\xadop", "\"co\\u00adop\""},
      {"invalid utf-8 byte", "a\xff", "\"a\\xff\""},
      {"delete", "\x7f", "\"\\x7f\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Quote(row.input), row.expected);
  }
}

TEST(TextTest, QuoteCharTakesOneWholeCharacter) {
  // The quote to escape is the one that encloses the result, so here the single quote gets a
  // backslash and the double quote stays, the reverse of Quote. A lead byte without its tail is no
  // character and is shown as a byte.
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"letter", "v", "'v'"},
      {"quote", "'", "'\\''"},
      {"double quote stays", "\"", "'\"'"},
      {"control", "\x1b", "'\\x1b'"},
      {"line feed", "\n", "'\\n'"},
      {"non-ASCII letter whole", "ü", "'ü'"},
      {"byte that begins no sequence", "\xff", "'\\xff'"},
      {"lead byte without its tail", "\xc3", "'\\xc3'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuoteChar(row.input), row.expected);
  }
}

// Only what must not reach a terminal raw changes; everything else, quotes,
// backslashes and printable Unicode included, stays byte for byte.
TEST(TextTest, EscapeControlsLeavesAllButControlsAndBrokenBytes) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"plain", "--frob", "--frob"},
      {"empty", "", ""},
      {"escape sequence", "\x1b[2J", "\\x1b[2J"},
      {"named escapes", "a\tb\nc\rd\ae\bf\vg\fh", "a\\tb\\nc\\rd\\ae\\bf\\vg\\fh"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"delete", "\x7f", "\\x7f"},
      {"C1 control",
       "\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"invalid byte", "a\xff", "a\\xff"},
      {"truncated sequence", "\xc3", "\\xc3"},
      {"quotes and backslashes stay", "a\"b'c\\d", "a\"b'c\\d"},
      {"printable unicode stays", "caf\xc3\xa9 ü", "caf\xc3\xa9 ü"},
      {"no-break space stays",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without a layout argument line feeds and tabs are escaped too, which keeps the result on one
    // line. Unlike Quote, this leaves a no-break space alone.
    EXPECT_EQ(EscapeControls(row.input), row.expected);
  }
}

// A message laid out on several lines keeps its line feeds and tabs; every
// other control, and a broken byte, is escaped all the same.
TEST(TextTest, EscapeControlsKeepingTheLayout) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"suggestion block", "unknown\n\nDid you mean this?\n\tbuild\n", "unknown\n\nDid you mean this?\n\tbuild\n"},
      {"escape sequence", "a\x1b[2J\nb", "a\\x1b[2J\nb"},
      {"carriage return and other C0", "a\rb\vc\bd", "a\\rb\\vc\\bd"},
      {"delete and C1",
       "\x7f\xc2\x9b"
       "2J",
       "\\x7f\\u009b2J"},
      {"invalid byte", "a\xff\t", "a\\xff\t"},
      {"escaped text stays", "a\\x1b\\n", "a\\x1b\\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A carriage return is not part of the kept layout, since on a terminal it would let later
    // text overwrite the line. Backslashes are not escaped, so text that was escaped before passes
    // through unchanged.
    EXPECT_EQ(EscapeControls(row.input, Layout::kKept), row.expected);
  }
}

TEST(TextTest, FormatListUsesBracketsAndSpaces) {
  EXPECT_EQ(FormatList({"base-files", "systemd"}), "[base-files systemd]");
  EXPECT_EQ(FormatList({}), "[]");
  // Elements are neither quoted nor marked, so a list holding one empty string looks the same as
  // an empty list; the form cannot be parsed back.
  EXPECT_EQ(FormatList({""}), "[]");
}

TEST(TextTest, FormatDurationUsesTheCompactForm) {
  // Below one second the largest fitting unit is used with a fraction, so 999ns stays and 1500us
  // becomes 1.5ms. From a minute on, the smaller units remain even at zero, as in 1h0m0s. The last
  // row is the lowest 64-bit count, whose magnitude does not fit the signed type, so a plain
  // negation would overflow.
  struct Row {
    std::chrono::nanoseconds input;
    const char* expected;
  } rows[] = {
      {0ns, "0s"},
      {42ns, "42ns"},
      {999ns, "999ns"},
      {1000ns, "1µs"},
      {250us, "250µs"},
      {1500us, "1.5ms"},
      {1234567ns, "1.234567ms"},
      {3200ms, "3.2s"},
      {90s, "1m30s"},
      {123250ms, "2m3.25s"},
      {3605s, "1h0m5s"},
      {3600s, "1h0m0s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(FormatDuration(row.input), row.expected);
  }
}

TEST(TextTest, TrimUnicodeSpace) {
  EXPECT_EQ(TrimUnicodeSpace(" \t bash\r"), "bash");
  // The wide spaces here are U+00A0 in front and U+3000 behind, of two and three bytes; both must
  // go whole.
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0"
                             "bash\xe3\x80\x80"),
            "bash");
  // U+0085, the next-line control, counts as a space, so nothing remains.
  EXPECT_EQ(TrimUnicodeSpace("\xc2\x85"), "");
  EXPECT_EQ(TrimUnicodeSpace("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(TrimUnicodeSpace(""), "");
}

TEST(TextTest, TrimRightUnicodeSpaceTrimsOnlyWholeTrailingSpaces) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  } rows[] = {
      {"ASCII blanks", "bash \t\r\n\v\f", "bash"},
      {"leading blanks stay", "  bash  ", "  bash"},
      {"wide spaces", "bash\xe3\x80\x80\xc2\xa0\xe2\x80\x8a", "bash"},
      {"only spaces", "\xe2\x80\x80 \xc2\x85", ""},
      {"empty", "", ""},
      {"no space", "caf\xc3\xa9", "caf\xc3\xa9"},
      // Cut short or followed by a stray byte, a space's bytes are no space.
      {"truncated space", "bash\xe2\x80", "bash\xe2\x80"},
      {"space then a stray continuation byte", "bash\xe2\x80\x80\x80", "bash\xe2\x80\x80\x80"},
      {"stray continuation bytes then a blank", "a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The end has to be judged by whole characters. After e2 80 80 80 the last byte belongs to no
    // sequence, so the space before it is not at the end and all four bytes stay. In the last row
    // only the blank goes, and the four stray bytes stop the trimming.
    EXPECT_EQ(TrimRightUnicodeSpace(row.input), row.expected);
  }
}

TEST(TextTest, ChangesTheCaseOfAsciiLettersOnly) {
  // "@" and "[" are the codes just outside A to Z, "`" and "{" those just outside a to z, so a
  // range that is off by one shows up. In the UTF-8 row only the "t" changes, though both accented
  // letters have another case.
  struct Row {
    const char* name;
    std::string input;
    std::string lower;
    std::string upper;
  } rows[] = {
      {"an error text", "Input/output Error", "input/output error", "INPUT/OUTPUT ERROR"},
      // The neighbours of the letter ranges stay.
      {"around the capitals", "@AZ[", "@az[", "@AZ["},
      {"around the small letters", "`az{", "`az{", "`AZ{"},
      {"UTF-8 letters stay", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
      {"empty", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ToLowerAscii(row.input), row.lower);
    EXPECT_EQ(ToUpperAscii(row.input), row.upper);
  }
}

} // namespace
} // namespace tessellon
