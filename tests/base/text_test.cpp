#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessellon {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(QuoteChar('v'), "'v'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
}

TEST(TextTest, FormatListUsesBracketsAndSpaces) {
  EXPECT_EQ(FormatList({"base-files", "systemd"}), "[base-files systemd]");
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({""}), "[]");
}

TEST(TextTest, FormatDurationUsesTheCompactForm) {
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
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0"
                             "bash\xe3\x80\x80"),
            "bash");
  EXPECT_EQ(TrimUnicodeSpace("\xc2\x85"), "");
  EXPECT_EQ(TrimUnicodeSpace("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(TrimUnicodeSpace(""), "");
}

} // namespace
} // namespace tessellon
