// The image unit in this process: package definitions, the manifest document
// and the manifest request.

#include "image.h"

#include "base/log.h"
#include "cli/command.h"
#include "config/config.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessellon::image {
namespace {

using nlohmann::json;

// Captures the levelled logger's lines for one test.
class LogCapture {
public:
  // The sink is a lambda that keeps a pointer to this object, so the capture must stay at one
  // address for as long as it is installed. Lines logged before construction are not seen, so a
  // test creates the capture ahead of the call it watches.
  LogCapture() {
    log::Default().SetSink([this](std::string_view line) { lines_ += line; });
  }
  // Installs an empty sink instead of the one that was there before. Captures therefore do not
  // nest: when an inner one ends, an outer one stops receiving lines as well.
  ~LogCapture() { log::Default().SetSink({}); }
  // A copy would not be the object the sink writes to, yet its destructor would still clear the
  // sink under the original.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  [[nodiscard]] const std::string& Lines() const { return lines_; }

private:
  // Lines are joined without a separator. The newline at the end of each comes from the logger,
  // which is why the expected warning below ends in one.
  std::string lines_;
};

// The main row walks seven directories. The first five have no file, a sequence as the document,
// no content, only comments, and an entry for another type. Each is passed over, and the sixth
// supplies the list.
TEST(PackageDefinitionsTest, SearchesDirectoriesInOrderAndFallsBack) {
  testing::TempDir dir;
  testing::WriteFile(dir / "bad/debian-trixie.yaml", "- not a mapping\n");
  testing::WriteFile(dir / "empty/debian-trixie.yaml", "");
  testing::WriteFile(dir / "comments/debian-trixie.yaml", "# qcow2:\n#   packages: [vim]\n");
  testing::WriteFile(dir / "other/debian-trixie.yaml", "ami:\n  packages: [cloud-init]\n");
  // The list holds a repeated name and an empty one, and both must come back unchanged, so three
  // items are expected. The unknown key beside it must not make the file unusable.
  testing::WriteFile(dir / "good/debian-trixie.yaml", "qcow2:\n  packages: [bash, bash, '']\n  extra: 1\n");
  // Has a valid entry for the same type but stands after the good directory, so zsh in a result
  // would mean that the search went on too far or merged lists.
  testing::WriteFile(dir / "later/debian-trixie.yaml", "qcow2:\n  packages: [zsh]\n");
  // An entry that exists ends the search even if it lists nothing. Its row puts this directory
  // ahead of the good one and still expects an empty list, not bash and not the defaults.
  testing::WriteFile(dir / "nolist/debian-trixie.yaml", "qcow2:\n  description: none\n");

  struct Row {
    const char* name;
    std::vector<std::string> imageTypes;
    std::vector<std::string> dirs;
    std::vector<std::string> expected;
    // Rows that set this must have vmdk as their first image type, because the expected warning
    // spells that name out.
    bool warns;
  } rows[] = {
      {"no image type gives the defaults silently", {}, {dir / "good"}, DefaultPackages(), false},
      {"first usable directory wins, duplicates and blanks kept",
       {"qcow2", "ami"},
       {dir / "missing", dir / "bad", dir / "empty", dir / "comments", dir / "other", dir / "good", dir / "later"},
       {"bash", "bash", ""},
       false},
      {"an entry without packages is an empty list", {"qcow2"}, {dir / "nolist", dir / "good"}, {}, false},
      {"only the first image type is looked up",
       {"ami", "qcow2"},
       {dir / "good", dir / "other"},
       {"cloud-init"},
       false},
      {"trailing slash still opens the file", {"qcow2"}, {dir / "good/"}, {"bash", "bash", ""}, false},
      {"nothing found", {"vmdk"}, {dir / "good", dir / "other"}, DefaultPackages(), true},
      {"no directories", {"vmdk"}, {}, DefaultPackages(), true},
      {"files without entries", {"vmdk"}, {dir / "empty", dir / "comments"}, DefaultPackages(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row keeps a warning from one row out of the next row's check.
    LogCapture capture;
    ManifestConfig c;
    c.ImageTypes = row.imageTypes;
    c.DistroDefPaths = row.dirs;
    Result<std::vector<std::string>> packages = c.loadPackageDefinitions();
    // Finding no definitions is still a success: the caller gets the default list, and only the
    // log tells the two cases apart.
    ASSERT_TRUE(packages.ok());
    EXPECT_EQ(*packages, row.expected);
    if (row.warns) {
      EXPECT_NE(capture.Lines().find("level=warning msg=\"Could not load package definitions for vmdk, using "
                                     "defaults\"\n"),
                std::string::npos)
          << capture.Lines();
    } else {
      // The whole log must be empty, so files skipped on the way to a usable one, even the
      // malformed one, leave no trace either.
      EXPECT_EQ(capture.Lines(), "");
    }
  }
}

TEST(PackageDefinitionsTest, FileErrorsNameTheFile) {
  testing::TempDir dir;
  const ManifestConfig c;
  testing::WriteFile(dir / "ok.yaml", "qcow2:\n  packages: [bash]\n");

  EXPECT_EQ(c.loadPackagesFromFile(dir / "none.yaml", "qcow2").error().Message(),
            "cannot read package definition file " + (dir / "none.yaml") + ": open " + (dir / "none.yaml") +
                ": no such file or directory");
  // The directory itself is passed as the file. Opening it succeeds and the failure comes from the
  // read, hence "read" in the cause where the missing file has "open".
  EXPECT_EQ(c.loadPackagesFromFile(dir.Path(), "qcow2").error().Message(),
            "cannot read package definition file " + dir.Path() + ": read " + dir.Path() + ": is a directory");
  // Image types are matched by exact case.
  EXPECT_EQ(c.loadPackagesFromFile(dir / "ok.yaml", "QCOW2").error().Message(),
            "no package definition found for image type QCOW2");
  // A file without entries is no parse error, only one that lacks the type.
  for (const char* yaml : {"", "\n\n", "# qcow2:\n#   packages: [bash]\n", "---\n"}) {
    SCOPED_TRACE(yaml);
    testing::WriteFile(dir / "blank.yaml", yaml);
    EXPECT_EQ(c.loadPackagesFromFile(dir / "blank.yaml", "qcow2").error().Message(),
              "no package definition found for image type qcow2");
  }

  // Larger than the few KB such a file holds, and far smaller than what
  // yaml-cpp would need for the largest file of the general bound.
  testing::WriteFile(dir / "large.yaml", std::string((std::size_t{256} << 10) + 1, '#'));
  EXPECT_EQ(c.loadPackagesFromFile(dir / "large.yaml", "qcow2").error().Message(),
            "cannot read package definition file " + (dir / "large.yaml") + ": read " + (dir / "large.yaml") +
                ": file is larger than 256 KiB");

  std::string repeatedName = "qcow2:\n  name: &n " + std::string(100000, 'x') + "\n  packages:\n";
  for (int i = 0; i < 12; ++i) repeatedName += "  - *n\n";
  struct Row {
    const char* name;
    std::string yaml;
    // Holds the error without the file's path, so one value serves both checks in the loop: as the
    // tail of the full message and as the whole of the wrapped cause. Positions in it count from
    // 1.
    const char* cause;
  } rows[] = {
      // A few lines that stand for a gigabyte of names.
      {"a long name repeated through aliases", repeatedName,
       "line 13, column 5: aliases expand the document beyond 1 MiB"},
      {"sequence as the document", "- a\n- b\n", "line 1, column 1: cannot decode a sequence as a mapping"},
      {"text where the list belongs", "qcow2:\n  packages: bash\n",
       R"(line 2, column 13: cannot decode "bash" as a sequence)"},
      {"text as an entry", "qcow2: bash\n", R"(line 1, column 8: cannot decode "bash" as a mapping)"},
      {"mapping as a name", "qcow2:\n  packages: [bash, {a: b}]\n",
       "line 2, column 20: cannot decode a mapping as a string"},
      {"sequence as an image type", "[qcow2]: {packages: [bash]}\n",
       "line 1, column 1: cannot decode a sequence as a string"},
      {"invalid YAML", "qcow2: [bash\n", "line 2, column 1: end of sequence flow not found"},
      // YAML forbids a repeated key; here it would add names the file does
      // not spell out.
      {"a repeated image type", "qcow2: {packages: [a]}\nami: {}\nqcow2: {packages: [b, c]}\n",
       R"(line 3, column 1: duplicate key "qcow2")"},
      {"an image type repeated through an alias", "base: &a {packages: [a, b]}\nqcow2: *a\nqcow2: *a\n",
       R"(line 3, column 1: duplicate key "qcow2")"},
      // An alias shares the node it names, and that node's position.
      {"an alias as a repeated key", "&k qcow2: {packages: [a]}\n*k : {packages: [b]}\n",
       R"(line 1, column 1: duplicate key "qcow2")"},
      {"a repeated other image type", "ami: {}\nqcow2: {packages: [a]}\nami: {}\n",
       R"(line 3, column 1: duplicate key "ami")"},
      {"the null image type twice", ": {}\n~: {}\n", R"(line 2, column 1: duplicate key "null")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir / "broken.yaml";
    testing::WriteFile(file, row.yaml);
    Result<std::vector<std::string>> packages = c.loadPackagesFromFile(file, "qcow2");
    ASSERT_FALSE(packages.ok());
    EXPECT_EQ(packages.error().Message(), "cannot parse package definition file " + file + ": " + row.cause);
    EXPECT_EQ(packages.error().Cause().Message(), row.cause);
  }
}

// The same broken document fails both YAML loaders with the same cause.
TEST(PackageDefinitionsTest, ParseErrorsReadLikeTheConfigurationLoader) {
  testing::TempDir dir;
  const std::string file = dir / "broken.yaml";
  for (const char* yaml : {"- a\n", "just text\n", "registries: [main\n", "a: {b: c\n", "a: b: c\n"}) {
    SCOPED_TRACE(yaml);
    testing::WriteFile(file, yaml);
    Result<config::Config> config = config::LoadConfig(file);
    // The image type plays no part in the outcome, since each of these documents fails before an
    // entry could be looked up.
    Result<std::vector<std::string>> packages = ManifestConfig().loadPackagesFromFile(file, "qcow2");
    ASSERT_FALSE(config.ok());
    ASSERT_FALSE(packages.ok());
    // Only the causes are compared, because each loader puts its own words and the path in front.
    EXPECT_EQ(packages.error().Cause().Message(), config.error().Cause().Message());
  }
}

// Repeated keys, null keys and quoted scalars read as they always have.
TEST(PackageDefinitionsTest, UnusualButValidDocuments) {
  testing::TempDir dir;
  // The rule for repeated keys depends on the level: a repeated image type is an error in the test
  // above, while a repeated packages key inside one entry is accepted and its first value counts.
  struct Row {
    const char* name;
    const char* yaml;
    const char* imageType;
    std::vector<std::string> expected;
  } rows[] = {
      {"an entry named through an alias", "base: &a {packages: [a, b]}\nqcow2: *a\n", "qcow2", {"a", "b"}},
      {"of repeated packages keys the first counts", "qcow2: {packages: [a], packages: [b]}\n", "qcow2", {"a"}},
      {"an empty key is the image type null", ": {packages: [a]}\n", "null", {"a"}},
      {"a tilde key is the image type null", "~: {packages: [a]}\n", "null", {"a"}},
      {"a quoted tilde is text", "'~': {packages: [a]}\n", "~", {"a"}},
      {"null names are empty, numbers are text",
       "qcow2: {packages: [~, 1, true, \"\"]}\n",
       "qcow2",
       {"", "1", "true", ""}},
      {"a null entry is an empty list", "qcow2:\n", "qcow2", {}},
      {"a null list is an empty list", "qcow2: {packages: ~}\n", "qcow2", {}},
      {"only the first document counts", "qcow2: {packages: [a]}\n---\nqcow2: {packages: [b]}\n", "qcow2", {"a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = dir / "debian-trixie.yaml";
    testing::WriteFile(file, row.yaml);
    Result<std::vector<std::string>> packages = ManifestConfig().loadPackagesFromFile(file, row.imageType);
    // The streamed message is evaluated only when the assertion fails, so the error is not read
    // from a successful result.
    ASSERT_TRUE(packages.ok()) << packages.error().Message();
    EXPECT_EQ(*packages, row.expected);
  }
}

TEST(ManifestRenderTest, TemplateRendersByteForByte) {
  Result<std::string> text = RenderManifest(ManifestTemplate());
  ASSERT_TRUE(text.ok());
  // Compares the raw text, so spacing, key order and the final newline count too. A change to the
  // template or to the rendering needs the same change in the data file.
  EXPECT_EQ(*text, testing::ReadFile(testing::SourcePath("tests/cmd/testdata/manifest-placeholder.json")));
}

// A solver whose apt-cache is missing resolves through the mock, in input
// order, so the manifest's package list is exactly the request's.
class MakeManifestTest : public ::testing::Test {
protected:
  // Runs the whole path from a definitions file to a manifest. Names go into the YAML unquoted, so
  // they must be plain text that YAML reads back as the same string.
  Result<Manifest> Make(const std::vector<std::string>& packages, const std::string& arch) {
    testing::WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages: []\n");
    std::string list;
    for (const std::string& p : packages) list += "    - " + p + "\n";
    // With no packages the key is left without a value. YAML reads that as null, which the loader
    // turns into an empty list, so the empty case needs no branch here.
    testing::WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages:\n" + list);
    Result<apt::Solver> solver = apt::NewSolver(dir_ / "cache", arch, {});
    EXPECT_TRUE(solver.ok());
    ManifestConfig c;
    c.Architecture = arch;
    c.ImageTypes = {"qcow2"};
    c.DistroDefPaths = {dir_ / "defs"};
    return makeManifest(c, *solver);
  }

  // Must be declared before path_, whose initializer uses it; members are initialized in order of
  // declaration.
  testing::TempDir dir_;

private:
  // PATH names just one directory, which the fixture never fills, so an apt-cache installed on the
  // host cannot be found and the results do not depend on the machine.
  const testing::ScopedEnv path_{"PATH", dir_ / "bin"};
};

TEST_F(MakeManifestTest, InjectsResolvedNamesKeepingDuplicates) {
  LogCapture capture;
  Result<Manifest> manifest = Make({"systemd", "bash", "systemd"}, "amd64");
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  // The repeated systemd has to survive both the resolution and the insertion into the document.
  // The list belongs in the first stage of the first pipeline.
  EXPECT_EQ(manifest->document["pipelines"][0]["stages"][0]["options"]["packages"],
            json({"systemd", "bash", "systemd"}));
  ASSERT_EQ(manifest->repos.size(), 1u);
  EXPECT_TRUE(manifest->repos.count("build"));
  // Shows that the names came through the mock and not from a real solver run.
  EXPECT_NE(capture.Lines().find("Real APT depsolve failed, using mock"), std::string::npos);
}

TEST_F(MakeManifestTest, EmptyResolutionGivesAnEmptyList) {
  LogCapture capture;
  Result<Manifest> manifest = Make({}, "amd64");
  ASSERT_TRUE(manifest.ok());
  Result<std::string> text = RenderManifest(manifest->document);
  ASSERT_TRUE(text.ok());
  // Looks at the rendered text because the list must appear as [] there, neither null nor left
  // out.
  EXPECT_NE(text->find("\"packages\": []"), std::string::npos);
}

TEST_F(MakeManifestTest, ArchitectureDoesNotChangeTheDocument) {
  LogCapture capture;
  Result<Manifest> amd = Make({"bash"}, "amd64");
  Result<Manifest> arm = Make({"bash"}, "arm64");
  ASSERT_TRUE(amd.ok() && arm.ok());
  // Both manifests are rendered first, so the comparison covers the complete text and not just the
  // package list.
  EXPECT_EQ(*RenderManifest(amd->document), *RenderManifest(arm->document));
}

} // namespace
} // namespace tessellon::image

namespace tessellon::image {
namespace {

// The assembly checks the argument count itself, before it reads a flag or
// touches a file.
TEST(ManifestFromCommandTest, RefusesAnythingButOneArgument) {
  cli::Command build("build IMAGE_NAME");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    // Both policies are tried, and neither a configuration file nor a flag is set up. The count
    // error has to come first even where a configuration is required.
    for (const ConfigPolicy policy : {ConfigPolicy::kOptional, ConfigPolicy::kRequired}) {
      Result<Manifest> manifest = manifestFromCommand(build, args, policy);
      ASSERT_FALSE(manifest.ok());
      EXPECT_EQ(manifest.error().Message(), "expected exactly one argument (container image reference)");
    }
  }
}

} // namespace
} // namespace tessellon::image
