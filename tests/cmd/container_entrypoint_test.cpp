// The container image's entry point, run against a fake tessellon.

#include "black_box.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

// The container image's entry point run as the image runs it, with a user's
// arguments, against a fake tessellon first on PATH that prints each
// argument it was given on a line of its own, in brackets.
class ContainerEntrypointTest : public BlackBoxTest {
protected:
  void SetUp() override {
    BlackBoxTest::SetUp();
    // The quoted "$@" keeps each argument in one piece, and the brackets make its limits visible:
    // an empty argument prints "[]", and "a ref  with spaces" stays on one line with both spaces.
    // With no arguments the fake prints nothing.
    WriteScript(dir_ / "bin/tessellon", "#!/bin/sh\nfor arg in \"$@\"; do printf '[%s]\\n' \"$arg\"; done\n");
  }

  // args are the words a user would put after the image's name, without a program name in front.
  RunResult Entrypoint(const std::vector<std::string>& args) const {
    return testing::Run(SourcePath("scripts/container-entrypoint.sh"), args, Options());
  }
};

// The arguments as the fake prints them.
std::string printed(const std::vector<std::string>& args) {
  // Must match the format of the fake written in SetUp. {"build", ""} gives "[build]\n[]\n", and
  // an empty list gives "", as the "no arguments" row needs.
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]\n";
  return out;
}

// Nothing is pulled: the fake only prints this word back.
constexpr const char* kRef = "registry.tessellon.dev/tessellon/debian-bootc:latest";
// The folder expected when no set for another architecture applies. The rows append "/arm64" and
// the like, and wrap the pointer in std::string first because two C strings cannot be added.
constexpr const char* kDefs = "/usr/share/tessellon/defs";

// The words handed to the entry point, and the words the fake tessellon must then receive, in the
// same order.
struct Row {
  const char* name;
  std::vector<std::string> given;
  std::vector<std::string> passed;
};

TEST_F(ContainerEntrypointTest, GivesBuildTheImagesDefinitionsAndCacheOfTheTargetArchitecture) {
  // Added flags go right after the word build, ahead of the caller's own words, which are passed
  // on unchanged. The command is the first word that is not a flag; "" and "-" count as one, and a
  // leading "--" also ends the search, so those rows gain nothing. A flag's value is skipped over:
  // in "--config -- --target-arch arm64" the "--" belongs to --config, and arm64 still counts.
  // After a real "--", flag names are plain references.
  const std::vector<Row> rows = {
      {"build", {"build", kRef}, {"build", "--distro-def-path", kDefs, kRef}},
      {"a global flag before the command", {"-v", "build", kRef}, {"-v", "build", "--distro-def-path", kDefs, kRef}},
      {"global flags on both sides",
       {"--debug", "build", "-v", kRef},
       {"--debug", "build", "--distro-def-path", kDefs, "-v", kRef}},
      {"a reference after --", {"build", "--", kRef}, {"build", "--distro-def-path", kDefs, "--", kRef}},
      {"the caller's definitions, =DIR form",
       {"build", "--distro-def-path=/work/defs", kRef},
       {"build", "--distro-def-path=/work/defs", kRef}},
      {"the caller's definitions, DIR form",
       {"build", "--distro-def-path", "/work/defs", kRef},
       {"build", "--distro-def-path", "/work/defs", kRef}},
      {"the flag's name after -- is a reference",
       {"build", kRef, "--", "--distro-def-path", "x"},
       {"build", "--distro-def-path", kDefs, kRef, "--", "--distro-def-path", "x"}},
      {"a value that reads like --",
       {"build", "--config", "--", "--target-arch", "arm64", kRef},
       {"build", "--distro-def-path", kDefs + std::string("/arm64"), "--aptcache", "/aptcache-arm64", "--config", "--",
        "--target-arch", "arm64", kRef}},
      {"a plain word that is not the command",
       {"build", "--type", "ami", kRef},
       {"build", "--distro-def-path", kDefs, "--type", "ami", kRef}},
      {"version", {"version"}, {"version"}},
      {"help", {"--help"}, {"--help"}},
      {"build's help", {"build", "--help"}, {"build", "--distro-def-path", kDefs, "--help"}},
      {"no arguments", {}, {}},
      {"another command named build later", {"completion", "build"}, {"completion", "build"}},
      {"an empty command", {"", "build", kRef}, {"", "build", kRef}},
      {"a lone - is the command", {"-", "build", kRef}, {"-", "build", kRef}},
      {"-- before the command", {"--", "build", kRef}, {"--", "build", kRef}},
      {"an empty argument and one with spaces",
       {"build", "", "a ref  with spaces"},
       {"build", "--distro-def-path", kDefs, "", "a ref  with spaces"}},
      {"amd64 named",
       {"build", "--target-arch", "amd64", kRef},
       {"build", "--distro-def-path", kDefs, "--target-arch", "amd64", kRef}},
      {"arm64",
       {"build", "--target-arch", "arm64", kRef},
       {"build", "--distro-def-path", kDefs + std::string("/arm64"), "--aptcache", "/aptcache-arm64", "--target-arch",
        "arm64", kRef}},
      {"armhf, =X form",
       {"build", "--target-arch=armhf", kRef},
       {"build", "--distro-def-path", kDefs + std::string("/armhf"), "--aptcache", "/aptcache-armhf",
        "--target-arch=armhf", kRef}},
      {"ppc64el after the reference",
       {"-v", "build", kRef, "--target-arch", "ppc64el"},
       {"-v", "build", "--distro-def-path", kDefs + std::string("/ppc64el"), "--aptcache", "/aptcache-ppc64el", kRef,
        "--target-arch", "ppc64el"}},
      {"the last architecture given counts",
       {"build", "--target-arch", "arm64", "--target-arch=s390x", kRef},
       {"build", "--distro-def-path", kDefs + std::string("/s390x"), "--aptcache", "/aptcache-s390x", "--target-arch",
        "arm64", "--target-arch=s390x", kRef}},
      {"the caller's cache directory",
       {"build", "--aptcache", "/work/cache", "--target-arch", "s390x", kRef},
       {"build", "--distro-def-path", kDefs + std::string("/s390x"), "--aptcache", "/work/cache", "--target-arch",
        "s390x", kRef}},
      {"the caller's cache directory, =DIR form and definitions",
       {"build", "--aptcache=/work/cache", "--distro-def-path", "/work/defs", "--target-arch", "arm64", kRef},
       {"build", "--aptcache=/work/cache", "--distro-def-path", "/work/defs", "--target-arch", "arm64", kRef}},
      {"an architecture after -- is a reference",
       {"build", "--", "--target-arch", "arm64"},
       {"build", "--distro-def-path", kDefs, "--", "--target-arch", "arm64"}},
      {"an empty architecture",
       {"build", "--target-arch", "", kRef},
       {"build", "--distro-def-path", kDefs, "--target-arch", "", kRef}},
      {"an architecture the image has no set for",
       {"build", "--target-arch=i386", kRef},
       {"build", "--distro-def-path", kDefs, "--target-arch=i386", kRef}},
      {"the flag without its value",
       {"build", "--target-arch"},
       {"build", "--distro-def-path", kDefs, "--target-arch"}},
  };
  // How the architecture decides: arm64 gives kDefs/arm64 plus "--aptcache /aptcache-arm64", while
  // amd64, an empty value, i386 or a missing value give plain kDefs and no cache flag. With arm64
  // and then s390x, the last one wins. A cache directory from the caller replaces only the cache
  // flag, so the s390x definitions are still added.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult run = Entrypoint(row.given);
    // Zero is expected in every row, even for "--target-arch" without its value: the entry point
    // leaves complaints about bad arguments to tessellon, and the fake accepts anything.
    EXPECT_EQ(run.status, 0) << run.err;
    // Comparing the full output catches a word that is lost, split, repeated or moved, not just a
    // missing flag.
    EXPECT_EQ(run.out, printed(row.passed));
    // The entry point must add no messages of its own, not even for an architecture it has no set
    // for.
    EXPECT_EQ(run.err, "");
  }
}

} // namespace
} // namespace tessellon::testing
