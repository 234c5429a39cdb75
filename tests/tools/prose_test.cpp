// The reader of the manual pages' text files: blocks and paragraphs, facts,
// markup, and the mistakes in a text file that must stop the build.

#include "prose.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon::manpages {
namespace {

using testing::TempDir;

struct Ask {
  enum Kind { kParagraphs, kLine } kind;
  std::string block;
};

struct Row {
  const char* name;
  std::string text;      // the file "page.in"
  std::vector<Ask> asks; // the blocks asked for, in order
  std::string roff;      // what they render to, one after another
  std::string problem;   // a part of Check's message; empty: no error
};

const Row kRows[] = {
    {"wrapped lines join into one paragraph line",
     "[a]\nFirst line\n  and the rest.\n\nSecond.\n",
     {{Ask::kParagraphs, "page.a"}},
     ".PP\nFirst line and the rest.\n.PP\nSecond.\n",
     ""},
    {"comments and trailing blanks dropped",
     "# a comment\n[a]\n# inside\nText.   \n",
     {{Ask::kLine, "page.a"}},
     "Text.",
     ""},
    {"facts filled in and escaped like the text around them",
     "[a]\nWrites @manifest@ in @lock-wait@.\n",
     {{Ask::kLine, "page.a"}},
     "Writes ./output/manifest.json in a \\-minute.",
     ""},
    // Only the paragraph's own start is guarded against a control
    // character; text after a font change does not start a line.
    {"a dot or apostrophe after markup is not guarded",
     "[a]\n@manifest@ and *apt.conf*'s lines, *a*.b\n",
     {{Ask::kLine, "page.a"}},
     "\\&./output/manifest.json and \\fIapt.conf\\fR's lines, \\fIa\\fR.b",
     ""},
    {"italics and bold",
     "[a]\nSet **APT_CONFIG** to *APTCACHE/apt.conf* and **LC_ALL**=C.\n",
     {{Ask::kLine, "page.a"}},
     "Set \\fBAPT_CONFIG\\fR to \\fIAPTCACHE/apt.conf\\fR and \\fBLC_ALL\\fR=C.",
     ""},
    {"an extra fact for one block",
     "[a]\nversion prints \"@line@\".\n",
     {{Ask::kLine, "page.a"}},
     "version prints \"tessellon 1\\-2\".",
     ""},
    {"an indented paragraph is a literal block",
     "[a]\nRun:\n\n    tessellon build \\\n        x\n",
     {{Ask::kParagraphs, "page.a"}},
     ".PP\nRun:\n.RS 4\n.EX\ntessellon build \\e\n    x\n.EE\n.RE\n",
     ""},
    {"an unknown fact", "[a]\nSee @nope@.\n", {{Ask::kLine, "page.a"}}, "See .", "unknown fact @nope@"},
    {"an unclosed fact", "[a]\nmail@host\n", {{Ask::kLine, "page.a"}}, "mail@host", "an @ without its closing @"},
    {"an unclosed italic", "[a]\nSee *this.\n", {{Ask::kLine, "page.a"}}, "See ", "a * without its closing *"},
    {"a block asked for and missing",
     "[a]\nText.\n",
     {{Ask::kLine, "page.a"}, {Ask::kLine, "page.b"}},
     "Text.",
     "no block [page.b]"},
    {"a block never asked for", "[a]\nText.\n\n[b]\nLost.\n", {{Ask::kLine, "page.a"}}, "Text.", "block [page.b] in"},
    {"a line block of two paragraphs",
     "[a]\nOne.\n\nTwo.\n",
     {{Ask::kLine, "page.a"}},
     "",
     "one paragraph of text expected"},
};

TEST(ProseTest, RendersBlocksAndReportsMistakes) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    testing::WriteFile(dir / "page.in", row.text);
    const Facts facts = {{"manifest", "./output/manifest.json"}, {"lock-wait", "a -minute"}};
    const Result<Prose> prose = Prose::Load(dir.Path(), facts);
    ASSERT_TRUE(prose) << prose.error().Message();
    std::string roff;
    for (const Ask& ask : row.asks) {
      const Facts extra = {{"line", "tessellon 1-2"}};
      roff += ask.kind == Ask::kLine ? prose->Line(ask.block, extra) : prose->Paragraphs(ask.block, extra);
    }
    EXPECT_EQ(roff, row.roff);
    const Error err = prose->Check();
    if (row.problem.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find(row.problem), std::string::npos) << err.Message();
    }
  }
}

// Mistakes in the files themselves stop the reading, with the file and line.
TEST(ProseTest, RefusesFilesItCannotRead) {
  struct FileRow {
    const char* name;
    std::string text;
    std::string error;
  };
  const FileRow rows[] = {
      {"text before any block", "Lost.\n[a]\nText.\n", "page.in:1: text before the first [block] line"},
      {"a block given twice", "[a]\nOne.\n[a]\nTwo.\n", "page.in:3: block [a] given twice"},
  };
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    testing::WriteFile(dir / "page.in", row.text);
    const Result<Prose> prose = Prose::Load(dir.Path(), {});
    ASSERT_FALSE(prose);
    EXPECT_NE(prose.error().Message().find(row.error), std::string::npos) << prose.error().Message();
  }
  const TempDir dir;
  const Result<Prose> missing = Prose::Load(dir / "none", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "reading the manual pages' text: open " + dir / "none" + ": no such file or directory");
}

// Every .in file of the directory is read, a new one too, and its blocks are
// named after it; other files are not the pages' text.
TEST(ProseTest, ReadsEveryTextFileOfTheDirectory) {
  const TempDir dir;
  testing::WriteFile(dir / "page.in", "[a]\nFrom the page.\n");
  testing::WriteFile(dir / "added.in", "[a]\nFrom the added file.\n");
  testing::WriteFile(dir / "README", "[a]\nNot a block.\n");
  const Result<Prose> prose = Prose::Load(dir.Path(), {});
  ASSERT_TRUE(prose) << prose.error().Message();
  EXPECT_EQ(prose->Line("page.a"), "From the page.");
  EXPECT_EQ(prose->Line("added.a"), "From the added file.");
  EXPECT_FALSE(prose->Check()) << prose->Check().Message();

  const Result<Prose> unasked = Prose::Load(dir.Path(), {});
  ASSERT_TRUE(unasked);
  EXPECT_EQ(unasked->Line("page.a"), "From the page.");
  EXPECT_EQ(unasked->Check().Message(),
            "the manual pages' text: block [added.a] in " + dir / "added.in" + " is never used");
}

} // namespace
} // namespace tessellon::manpages
