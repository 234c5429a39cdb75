// The standard and the levelled logger.

#include "base/log.h"

#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tessellon::log {
namespace {

class LogTest : public ::testing::Test {
protected:
  // Call this before formatting a clock time, since the expected texts depend on the zone.
  // Changing TZ alone may go unnoticed by the C library until tzset() runs.
  void UseZone(const char* zone) const {
    zone_.Set(zone);
    ::tzset();
  }

private:
  // The C library reads TZ again only when told to: declared before the
  // guard, this goes after it and so sees the restored zone.
  struct ZoneReload {
    ~ZoneReload() { ::tzset(); }
  } reload_;
  const testing::ScopedEnv zone_{"TZ"};
};

constexpr std::time_t kWhen = 1798111744; // 2026-12-24T11:29:04Z

// Spaces, quotes and line feeds force quoting; characters such as + @ / ^ do not. A line feed
// inside the message is written as \n within the quotes, so an entry stays on one line.
TEST_F(LogTest, PlainLineQuotesOnlyWhereNeeded) {
  UseZone("UTC");
  EXPECT_EQ(FormatPlainLine(Level::kWarning, "Could not load package definitions for qcow2, using defaults", kWhen),
            "time=\"2026-12-24T11:29:04Z\" level=warning msg=\"Could not load package definitions for qcow2, using "
            "defaults\"\n");
  EXPECT_EQ(FormatPlainLine(Level::kInfo, "plain-word_1.0+x@y/z^", kWhen),
            "time=\"2026-12-24T11:29:04Z\" level=info msg=plain-word_1.0+x@y/z^\n");
  EXPECT_EQ(FormatPlainLine(Level::kWarning, "say \"hi\"\n", kWhen),
            "time=\"2026-12-24T11:29:04Z\" level=warning msg=\"say \\\"hi\\\"\\n\"\n");
}

TEST_F(LogTest, Rfc3339CarriesTheZoneOffset) {
  // POSIX zone strings count hours west of UTC, so the sign is reversed: "EET-2" is two hours
  // ahead, and 11:29:04 becomes 13:29:04+02:00. Likewise "XST+3:30" lies behind and gives
  // 07:59:04-03:30.
  UseZone("EET-2");
  EXPECT_EQ(FormatRfc3339(kWhen), "2026-12-24T13:29:04+02:00");
  UseZone("XST+3:30");
  EXPECT_EQ(FormatRfc3339(kWhen), "2026-12-24T07:59:04-03:30");
}

// Messages are padded to 44 columns: "short" takes 5, leaving 39 spaces. The 50-character message
// is neither padded nor cut. The last argument appears in brackets, zero-filled to four digits.
TEST_F(LogTest, TerminalLinePadsTheMessage) {
  EXPECT_EQ(FormatTerminalLine(Level::kWarning, "short", 3),
            "\x1b[33mWARN\x1b[0m[0003] short" + std::string(39, ' ') + "\n");
  const std::string longMessage(50, 'x');
  EXPECT_EQ(FormatTerminalLine(Level::kInfo, longMessage, 12), "\x1b[36mINFO\x1b[0m[0012] " + longMessage + "\n");
}

TEST_F(LogTest, StandardLine) {
  UseZone("UTC");
  EXPECT_EQ(FormatStandardLine("Using default settings...", kWhen), "2026/12/24 11:29:04 Using default settings...\n");
  // A message that already ends in a line feed does not get a second one.
  EXPECT_EQ(FormatStandardLine("done\n", kWhen), "2026/12/24 11:29:04 done\n");
}

// A name or path in a message reaches the terminal with its control
// characters escaped; the padding counts what is shown.
TEST_F(LogTest, ControlCharactersAreEscaped) {
  // Has to come before the table, because the rows format their lines while the table is being
  // built.
  UseZone("UTC");
  struct Row {
    const char* name;
    std::string got;
    std::string want;
  } rows[] = {
      {"terminal, escape sequence", FormatTerminalLine(Level::kWarning, "types x\x1b[2Jy", 0),
       "\x1b[33mWARN\x1b[0m[0000] types x\\x1b[2Jy" + std::string(29, ' ') + "\n"},
      {"terminal, line feed, C1 and a broken byte", FormatTerminalLine(Level::kWarning, "a\nb\xc2\x9b\xff", 0),
       "\x1b[33mWARN\x1b[0m[0000] a\\nb\\u009b\\xff" + std::string(30, ' ') + "\n"},
      {"standard, escape sequence", FormatStandardLine("Error: open ./x\x1b[2J.yaml: no such file", kWhen),
       "2026/12/24 11:29:04 Error: open ./x\\x1b[2J.yaml: no such file\n"},
      {"standard, carriage return and delete", FormatStandardLine("Error: a\rb\x7f", kWhen),
       "2026/12/24 11:29:04 Error: a\\rb\\x7f\n"},
      // The parser's suggestions are laid out on lines of their own.
      {"standard, lines kept", FormatStandardLine("Error: unknown\n\nDid you mean this?\n\tversion\n", kWhen),
       "2026/12/24 11:29:04 Error: unknown\n\nDid you mean this?\n\tversion\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.want);
  }
}

TEST_F(LogTest, DebugLinesAreDroppedAtTheDefaultThreshold) {
  std::string captured;
  // The sink holds a reference to a local string, so it must be removed from the default logger
  // before this test returns.
  Default().SetSink([&](std::string_view line) { captured += line; });
  Debugf("hidden {}", 1);
  Warnf("shown {}", 2);
  Default().SetSink({});
  EXPECT_EQ(captured.find("hidden"), std::string::npos);
  // Searched for as a part of the line, since the time in front of it varies from run to run.
  EXPECT_NE(captured.find("level=warning msg=\"shown 2\""), std::string::npos);
}

} // namespace
} // namespace tessellon::log
