#include "apt/solver.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessellon::apt {
namespace {

// The parser reads nothing of the solver; any solver will do.
std::vector<std::string> Parse(std::string_view text) {
  const testing::TempDir dir;
  const Result<Solver> solver = NewSolver(dir.path(), "amd64", {});
  EXPECT_TRUE(solver.ok()) << solver.error().Message();
  if (!solver) return {};
  std::vector<std::string> names = solver->parseAptOutput(text);
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

TEST(ParserTest, OneLineAtATime) {
  struct Row {
    const char* name;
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
      {"invalid UTF-8 is kept", "\xff" "bash", {"\xff" "bash"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Parse(row.line), row.want);
  }
}

TEST(ParserTest, WholeListings) {
  struct Row {
    const char* name;
    std::string_view text;
    Names want;
  };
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
    EXPECT_EQ(Parse(row.text), row.want);
  }
}

} // namespace
} // namespace tessellon::apt
