// The apt-cache depends listing parser.

#include "apt/parser.h"

#include <gtest/gtest.h>

#include "base/text.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>

namespace tessellon::apt {
namespace {

// The names sorted, since their order is not part of the result.
std::vector<std::string> parse(std::string_view text) {
  const std::vector<std::string_view> views = parseAptOutput(text);
  // Copied into strings so that the result owns its bytes and can be compared with the expected
  // names directly.
  std::vector<std::string> names(views.begin(), views.end());
  // Sorted but not made unique: a parser that returned "bash" twice would give two entries and
  // fail against {"bash"}.
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// A dropped line after the one under test, so that it is not the listing's
// last line.
constexpr std::string_view kPadding = "\n  Depends: a-package-with-a-rather-long-name-to-pad-the-listing\n";

// Each row isolates one rule. "systemd (>= 257)" contains a space, so only its first field counts
// and the ">" after it does no harm; "a>b" has no space, is judged whole and gives no name.
TEST(ParserTest, OneLineAtATime) {
  struct Row {
    const char* name;
    // A view rather than a C string, because some rows hold a NUL byte. Those rows state their
    // length, as a view made from the bare literal would end at the first NUL.
    std::string_view line;
    Names want;
  };
  const Row rows[] = {
      {"bare name", "bash", {"bash"}},
      {"depends", "  Depends: libc6", {}},
      {"pre-depends", "  PreDepends: libtinfo6", {}},
      {"alternative depends", "  |Depends: foo", {}},
      {"alternative pre-depends", "  |PreDepends: foo", {}},
      {"virtual target", "  Depends: <debconf-2.0>", {}},
      {"provider", "    debconf", {"debconf"}},
      {"bare virtual name", "<debconf-2.0>", {}},
      {"conflicts", "  Conflicts: <bash-completion>", {}},
      {"breaks", "Breaks: x", {}},
      {"replaces", "Replaces: x", {}},
      {"recommends", "Recommends: x", {}},
      {"suggests", "Suggests: x", {}},
      {"enhances with colon", "Enhances: x", {}},
      // No keyword for "|" before other relations: the field keeps its "|".
      {"alternative recommends", "  |Recommends: foo", {}},
      {"qualified name", "libc6:i386", {}},
      {"name with version", "systemd (>= 257)", {"systemd"}},
      {"one colon removed", "base-files: x", {"base-files"}},
      {"two colons", "bash::", {}},
      {"two colons and a word", "bash:: x", {}},
      {"enhances glued to letters", "Enhancesfoo", {}},
      {"keyword without colon", "Depends", {"Depends"}},
      {"keywords are case-sensitive", "depends: x", {"depends"}},
      // A tab is white space for trimming and splitting, but not a space
      // character, so the line is taken whole.
      {"tab only", "foo\tbar", {"foo\tbar"}},
      {"tab and space", "foo\tbar baz", {"foo"}},
      {"marker in the rest", "foo bar|baz", {"foo"}},
      {"greater-than", "a>b", {}},
      {"only white space", " \t\r\v\f", {}},
      {"no-break spaces trimmed", "\u00a0\u3000libc6\u2003", {"libc6"}},
      {"no-break space splits a field", "libc6\u00a0x y", {"libc6"}},
      // Without U+0020 the line is not split, even at other white space.
      {"no-break space alone does not split", "libc6\u00a0x", {"libc6\u00a0x"}},
      {"next line is white space", "\u0085bash\u2028", {"bash"}},
      {"not white space", "\u200bbash", {"\u200bbash"}},
      {"invalid UTF-8 is kept",
       "\xff"
       "bash",
       {"\xff"
        "bash"}},
      {"trailing carriage return", "bash\r", {"bash"}},
      {"trailing blank and tab", "bash \t", {"bash"}},
      {"eight leading blanks", "        bash", {"bash"}},
      {"leading tab", "\tbash", {"bash"}},
      {"keyword without blank after it", "Depends:x", {}},
      {"keyword after a tab", "\tDepends: x", {}},
      {"keyword after a no-break space", "\u00a0Depends: x", {}},
      {"name of 32 bytes", "a-name-of-exactly-thirty-two-byt", {"a-name-of-exactly-thirty-two-byt"}},
      {"long name", "    a-package-name-that-is-longer-than-32-bytes", {"a-package-name-that-is-longer-than-32-bytes"}},
      {"long line with a space", "a-package-name-longer-than-32-bytes (>= 1)", {"a-package-name-longer-than-32-bytes"}},
      {"long keyword line", "  Depends: a-package-name-that-is-longer-than-32-bytes", {}},
      {"marker after 32 bytes", "a-package-name-that-is-longer-than-32:i386", {}},
      // A NUL byte anywhere in the line, even past the name, gives no name.
      {"NUL byte in the name", std::string_view("foo\0bar", 7), {}},
      {"NUL byte after the name", std::string_view("foo (>= 1)\0", 11), {}},
      {"NUL byte only", std::string_view("\0", 1), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse(row.line), row.want);
    // The second run puts the same line in front of more text. The padding starts with the line
    // feed that ends the row's line and adds no name of its own, so the result must not change; a
    // parser that treats a listing's last line differently shows up here.
    EXPECT_EQ(parse(std::string(row.line) + std::string(kPadding)), row.want) << "followed by more lines";
  }
}

TEST(ParserTest, WholeListings) {
  struct Row {
    const char* name;
    std::string_view text;
    Names want;
  };
  // These rows cover what one line cannot show. In the usual shape "<awk>" is dropped while the
  // indented gawk and mawk below it count, and base-files, which occurs both as a package and
  // under "Replaces:", is expected once.
  const Row rows[] = {
      {"empty", "", {}},
      {"line feeds only", "\n\n\n", {}},
      {"usual shape",
       "base-files\n"
       "  PreDepends: <awk>\n"
       "    gawk\n"
       "    mawk\n"
       "  Breaks: initscripts\n"
       "  Replaces: <base>\n"
       "    base-files\n"
       "systemd\n"
       "  Depends: libc6\n"
       "  |Depends: systemd-sysv\n"
       "  Conflicts: <systemd-shim>\n",
       {"base-files", "gawk", "mawk", "systemd"}},
      {"repeated name", "bash\n  Depends: libc6\nbash\nbash\n", {"bash"}},
      {"carriage returns", "bash\r\n  Depends: libc6\r\n    dash\r\n", {"bash", "dash"}},
      {"no final line feed", "bash\ndash", {"bash", "dash"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse(row.text), row.want);
  }
}

// The rule read a second way, with an ordered set and its own field split,
// to hold the parser against on listings no one wrote by hand.
Names plainParse(std::string_view text) {
  // Matched at the start of the trimmed line. The entries without a colon match more:
  // "Enhancesfoo" is dropped, whereas "Depends" without its colon remains a name.
  static constexpr std::array<std::string_view, 11> kKeywords = {
      "Depends:",  "PreDepends:", "Breaks:",  "Replaces:",   "Conflicts:", "Recommends:",
      "Suggests:", "Enhances:",   "|Depends", "|PreDepends", "Enhances"};
  const auto hasMarker = [](std::string_view s) { return s.find_first_of(":<>|") != std::string_view::npos; };
  std::set<std::string> names;
  for (std::size_t pos = 0;;) {
    const std::size_t feed = text.find('\n', pos);
    // On the last line feed is npos, and the huge length this yields is cut by substr to the rest
    // of the text. After a final line feed pos equals the size, which substr accepts and answers
    // with an empty view.
    const std::string_view line = TrimUnicodeSpace(text.substr(pos, feed - pos));
    const bool keyword =
        std::any_of(kKeywords.begin(), kKeywords.end(), [&](std::string_view k) { return line.starts_with(k); });
    const bool nul = line.find('\0') != std::string_view::npos;
    if (!line.empty() && !keyword && !nul) {
      // Only U+0020 decides whether the line is split, but the split then falls at the first white
      // space of any kind: "foo\tbar baz" gives "foo", while "foo\tbar" stays whole.
      if (line.find(' ') != std::string_view::npos) {
        std::size_t end = 0;
        // Advances by whole code points, so that a space of several bytes is recognised and end
        // stops on its first byte. The loop relies on DecodeUtf8 setting a length above zero for
        // malformed bytes too; otherwise it would not finish.
        for (std::size_t length = 0; end < line.size(); end += length) {
          if (IsUnicodeSpace(DecodeUtf8(line, end, length))) break;
        }
        std::string_view field = line.substr(0, end);
        // One colon goes before the marker test: "base-files:" becomes a name, but "bash::" keeps
        // a colon and is dropped. The unsplit branch below removes none, so "foo:" on its own
        // gives nothing.
        if (field.ends_with(':')) field.remove_suffix(1);
        if (!hasMarker(field)) names.emplace(field);
      } else if (!hasMarker(line)) {
        names.emplace(line);
      }
    }
    // Tested after the line is handled, so a last line without a line feed still counts. Going on
    // would wrap npos + 1 to 0 and start the text again.
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return {names.begin(), names.end()};
}

TEST(ParserTest, AgreesWithThePlainReadingOnGeneratedListings) {
  // Repeated entries are weights: a line feed is 3 of the 25, which keeps lines short.
  // Neighbouring pieces join into new cases, such as "|" before "Depends: ", and "\xe2\x80" is a
  // cut-off UTF-8 sequence.
  static constexpr std::array<std::string_view, 25> kPieces = {"\n",
                                                               "\n",
                                                               "\n",
                                                               " ",
                                                               " ",
                                                               "  ",
                                                               "    ",
                                                               "\t",
                                                               "\r",
                                                               "\v",
                                                               "Depends: ",
                                                               "|Depends",
                                                               "PreDepends:",
                                                               "Enhances",
                                                               "Breaks:",
                                                               ":",
                                                               "|",
                                                               "<",
                                                               ">",
                                                               "\u00a0",
                                                               "\u2003",
                                                               "\xe2\x80",
                                                               "lib",
                                                               "package-name-",
                                                               std::string_view("\0", 1)};
  // The standard fixes the sequence of mt19937, and plain remainders are used below because the
  // results of its distributions may differ between libraries.
  std::mt19937 random(20261221); // fixed, so that a failure repeats
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // From 0 to 59 pieces, so the empty listing occurs as well.
    const int pieces = static_cast<int>(random() % 60);
    for (int i = 0; i < pieces; ++i) text += kPieces[random() % kPieces.size()];
    // Quoted so that control characters and broken bytes can be read in a failure message.
    SCOPED_TRACE(Quote(text));
    EXPECT_EQ(parse(text), plainParse(text));
    // The first failing listing is enough; without this, one fault could be reported for thousands
    // of rounds.
    if (::testing::Test::HasFailure()) break;
  }
}

} // namespace
} // namespace tessellon::apt
