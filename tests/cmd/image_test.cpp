#include "image.h"

#include "base/log.h"
#include "cli/command.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessellon::image {
namespace {

using nlohmann::json;

// Captures the levelled logger's lines for one test.
class LogCapture {
public:
  LogCapture() {
    log::Default().SetSink([this](std::string_view line) { lines_ += line; });
  }
  ~LogCapture() { log::Default().SetSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  [[nodiscard]] const std::string& lines() const { return lines_; }

private:
  std::string lines_;
};

TEST(PackageDefinitionsTest, SearchesDirectoriesInOrderAndFallsBack) {
  testing::TempDir dir;
  testing::WriteFile(dir / "bad/debian-trixie.yaml", "- not a mapping\n");
  testing::WriteFile(dir / "empty/debian-trixie.yaml", "");
  testing::WriteFile(dir / "other/debian-trixie.yaml", "ami:\n  packages: [cloud-init]\n");
  testing::WriteFile(dir / "good/debian-trixie.yaml", "qcow2:\n  packages: [bash, bash, '']\n  extra: 1\n");
  testing::WriteFile(dir / "later/debian-trixie.yaml", "qcow2:\n  packages: [zsh]\n");
  testing::WriteFile(dir / "nolist/debian-trixie.yaml", "qcow2:\n  description: none\n");

  struct Row {
    const char* name;
    std::vector<std::string> imageTypes;
    std::vector<std::string> dirs;
    std::vector<std::string> expected;
    bool warns;
  } rows[] = {
      {"no image type gives the defaults silently", {}, {dir / "good"}, defaultPackages(), false},
      {"first usable directory wins, duplicates and blanks kept",
       {"qcow2", "ami"},
       {dir / "missing", dir / "bad", dir / "empty", dir / "other", dir / "good", dir / "later"},
       {"bash", "bash", ""},
       false},
      {"an entry without packages is an empty list", {"qcow2"}, {dir / "nolist", dir / "good"}, {}, false},
      {"only the first image type is looked up", {"ami", "qcow2"}, {dir / "good", dir / "other"}, {"cloud-init"}, false},
      {"trailing slash still opens the file", {"qcow2"}, {dir / "good/"}, {"bash", "bash", ""}, false},
      {"nothing found", {"vmdk"}, {dir / "good", dir / "other"}, defaultPackages(), true},
      {"no directories", {"vmdk"}, {}, defaultPackages(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture capture;
    ManifestConfig c;
    c.ImageTypes = row.imageTypes;
    c.DistroDefPaths = row.dirs;
    Result<std::vector<std::string>> packages = c.loadPackageDefinitions();
    ASSERT_TRUE(packages.ok());
    EXPECT_EQ(*packages, row.expected);
    if (row.warns) {
      EXPECT_NE(capture.lines().find("level=warning msg=\"Could not load package definitions for vmdk, using "
                                     "defaults\"\n"),
                std::string::npos)
          << capture.lines();
    } else {
      EXPECT_EQ(capture.lines(), "");
    }
  }
}

TEST(PackageDefinitionsTest, FileErrorsNameTheFile) {
  testing::TempDir dir;
  const ManifestConfig c;
  testing::WriteFile(dir / "seq.yaml", "- a\n- b\n");
  testing::WriteFile(dir / "scalar.yaml", "qcow2:\n  packages: bash\n");
  testing::WriteFile(dir / "ok.yaml", "qcow2:\n  packages: [bash]\n");

  EXPECT_EQ(c.loadPackagesFromFile(dir / "none.yaml", "qcow2").error().Message(),
            "cannot read package definition file " + (dir / "none.yaml") + ": open " + (dir / "none.yaml") +
                ": no such file or directory");
  for (const char* name : {"seq.yaml", "scalar.yaml"}) {
    SCOPED_TRACE(name);
    const std::string message = c.loadPackagesFromFile(dir / name, "qcow2").error().Message();
    EXPECT_EQ(message.rfind("cannot parse package definition file " + (dir / name) + ": ", 0), 0u) << message;
  }
  EXPECT_EQ(c.loadPackagesFromFile(dir / "ok.yaml", "QCOW2").error().Message(),
            "no package definition found for image type QCOW2");
}

TEST(ManifestRenderTest, TemplateRendersByteForByte) {
  Result<std::string> text = RenderManifest(manifestTemplate());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, testing::ReadFile(testing::SourcePath("tests/cmd/testdata/manifest-placeholder.json")));
}

TEST(ManifestRenderTest, EscapesLikeTheManifestReaders) {
  struct Row {
    const char* name;
    json value;
    const char* expected;
  } rows[] = {
      {"html characters", "a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"controls", "\t\n\x01\x7f", "\"\\t\\n\\u0001\x7f\""},
      {"quotes", "say \"x\" \\", "\"say \\\"x\\\" \\\\\""},
      {"unicode stays", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"line separator stays", "\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
      {"invalid utf-8", "a\xff", "\"a\\ufffd\""},
      {"empty containers", json{{"a", json::array()}, {"b", json::object()}}, "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"keys sorted in byte order", json{{"b", 1}, {"B", true}, {"a", -2}},
       "{\n  \"B\": true,\n  \"a\": -2,\n  \"b\": 1\n}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<std::string> text = RenderManifest(row.value);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, row.expected);
  }
  EXPECT_FALSE(RenderManifest(json(std::nan(""))).ok());
}

// A solver whose apt-cache is missing resolves through the mock, in input
// order, so the manifest's package list is exactly the request's.
class MakeManifestTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  Result<Manifest> Make(const std::vector<std::string>& packages, const std::string& arch) {
    testing::WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages: []\n");
    std::string list;
    for (const std::string& p : packages) list += "    - " + p + "\n";
    testing::WriteFile(dir_ / "defs/debian-trixie.yaml", "qcow2:\n  packages:\n" + list);
    Result<apt::Solver> solver = apt::NewSolver(dir_ / "cache", arch, {});
    EXPECT_TRUE(solver.ok());
    ManifestConfig c;
    c.Architecture = arch;
    c.ImageTypes = {"qcow2"};
    c.DistroDefPaths = {dir_ / "defs"};
    return makeManifest(c, *solver);
  }

  testing::TempDir dir_;

private:
  std::string savedPath_;
};

TEST_F(MakeManifestTest, InjectsResolvedNamesKeepingDuplicates) {
  LogCapture capture;
  Result<Manifest> manifest = Make({"systemd", "bash", "systemd"}, "amd64");
  ASSERT_TRUE(manifest.ok()) << manifest.error().Message();
  EXPECT_EQ(manifest->document["pipelines"][0]["stages"][0]["options"]["packages"],
            json({"systemd", "bash", "systemd"}));
  ASSERT_EQ(manifest->repos.size(), 1u);
  EXPECT_TRUE(manifest->repos.count("build"));
  EXPECT_NE(capture.lines().find("Real APT depsolve failed, using mock"), std::string::npos);
}

TEST_F(MakeManifestTest, EmptyResolutionGivesAnEmptyList) {
  LogCapture capture;
  Result<Manifest> manifest = Make({}, "amd64");
  ASSERT_TRUE(manifest.ok());
  Result<std::string> text = RenderManifest(manifest->document);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"packages\": []"), std::string::npos);
}

TEST_F(MakeManifestTest, ArchitectureDoesNotChangeTheDocument) {
  LogCapture capture;
  Result<Manifest> amd = Make({"bash"}, "amd64");
  Result<Manifest> arm = Make({"bash"}, "arm64");
  ASSERT_TRUE(amd.ok() && arm.ok());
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
    for (const ConfigPolicy policy : {ConfigPolicy::kOptional, ConfigPolicy::kRequired}) {
      Result<Manifest> manifest = manifestFromCommand(build, args, policy);
      ASSERT_FALSE(manifest.ok());
      EXPECT_EQ(manifest.error().Message(), "expected exactly one argument (container image reference)");
    }
  }
}

} // namespace
} // namespace tessellon::image
