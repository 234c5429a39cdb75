// The roff writer: escaping and the help texts' paragraphs, literal blocks,
// lists and examples.

#include "roff.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessellon::manpages {
namespace {

struct Row {
  const char* name;
  std::string (*convert)(std::string_view);
  std::string_view input;
  std::string_view roff;
};

const Row kRows[] = {
    {"plain text stays", Escape, "Target architecture", "Target architecture"},
    {"hyphens and backslashes", Escape, "--type a\\b", "\\-\\-type a\\eb"},
    // A line starting with a dot or an apostrophe would be a request.
    {"control characters at line starts", Escape, ".config\n'quoted' and .inner", "\\&.config\n\\&'quoted' and .inner"},
    {"bold and italics", [](std::string_view t) { return Bold(t) + Italic(t); }, "-h", "\\fB\\-h\\fR\\fI\\-h\\fR"},
    {"paragraphs", TextToRoff, "First line\nsame paragraph.\n\nSecond.",
     ".PP\nFirst line\nsame paragraph.\n.PP\nSecond.\n"},
    {"trailing blanks dropped", TextToRoff, "Text.  \n", ".PP\nText.\n"},
    {"list after its lead-in", TextToRoff, "Checks:\n- tools\n- memory\nAfter.",
     ".PP\nChecks:\n.IP \\(bu 2\ntools\n.IP \\(bu 2\nmemory\n.PP\nAfter.\n"},
    // The common indentation goes, deeper indentation stays.
    {"literal block", TextToRoff, "Load it:\n\n\tsource <(x)\n\t  more\nDone.",
     ".PP\nLoad it:\n.PP\n.RS 4\n.EX\nsource <(x)\n  more\n.EE\n.RE\n.PP\nDone.\n"},
    {"examples", ExamplesToRoff, "  # Build an image\n  tessellon build ref\n\n  # Show help:\n  tessellon -h",
     ".PP\nBuild an image:\n.RS 4\n.EX\ntessellon build ref\n.EE\n.RE\n.PP\nShow help:\n.RS 4\n.EX\ntessellon "
     "\\-h\n.EE\n"
     ".RE\n"},
    {"no text", TextToRoff, "", ""},
};

TEST(RoffTest, ConvertsTexts) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.convert(row.input), row.roff);
  }
}

} // namespace
} // namespace tessellon::manpages
