// The input validator.

#include "ux/validation.h"

#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tessellon::ux {
namespace {

using testing::TempDir;

// One input and the whole result expected for it.
struct Row {
  // Added to the trace by runRows, so a failed expectation says which row it came from.
  const char* name;
  // Holds its own copy of the input and gets the validator only when runRows calls it. That lets
  // one runner serve every Validate method, whatever arguments the method takes.
  std::function<ValidationResult(const Validator&)> check;
  // The message and the suggestions are compared as exact text, so rewording either in the
  // validator means changing the rows here.
  ValidationResult want;
};

// Uses EXPECT and not ASSERT so that one run reports a wrong flag, message and suggestion list
// together. The suggestions must match in order as well as in content.
void expectResult(const ValidationResult& got, const ValidationResult& want) {
  EXPECT_EQ(got.Valid, want.Valid);
  EXPECT_EQ(got.Message, want.Message);
  EXPECT_EQ(got.Suggestions, want.Suggestions);
}

// Runs the rows in the order written, all on one quiet validator. The order matters in the file
// tests, where a valid row can leave a directory behind for later rows or for the checks after the
// table.
void runRows(const std::vector<Row>& rows) {
  const Validator v = NewValidator(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expectResult(row.check(v), row.want);
  }
}

// A success carries neither message nor suggestions, so a row expecting this also fails if the
// validator leaves stray text in a valid result.
const ValidationResult kValid{true, "", {}};

// The rows fix the order of the tests: empty first, then format, then characters. A reference
// needs a colon or a slash to pass the format test, as "debian:trixie" and "localhost/image" do,
// while "image" has neither.
TEST(ValidatorTest, ImageReference) {
  // Wraps one input as a row's check. The inner lambda owns the string, because the parameter is
  // gone by the time runRows makes the call.
  auto ref = [](std::string r) {
    return [r = std::move(r)](const Validator& v) { return v.ValidateImageReference(r); };
  };
  // Shared by the rows with '@', a space and a non-ASCII letter. Each of those inputs contains a
  // colon, so it gets past the format test and fails on its characters alone.
  const ValidationResult badChars{false,
                                  "Image reference contains invalid characters",
                                  {"Use only alphanumeric characters, dots, underscores, slashes, hyphens, and colons",
                                   "Example: registry.tessellon.dev/tessellon/debian-bootc:latest"}};
  runRows({
      {"empty",
       ref(""),
       {false,
        "Image reference cannot be empty",
        {"Provide a valid container image reference", "Example: registry.tessellon.dev/tessellon/debian-bootc:latest",
         "Example: hub.tessellon.dev/debian:bookworm-slim"}}},
      {"bare word",
       ref("image"),
       {false,
        "Invalid image reference format",
        {"Image reference should contain registry, namespace, and tag",
         "Example: registry.tessellon.dev/namespace/image:tag", "Example: image:tag"}}},
      {"name and tag", ref("debian:trixie"), kValid},
      {"host and name", ref("localhost/image"), kValid},
      {"every allowed character", ref("Reg.example_1/a+b-c:Tag.2"), kValid},
      {"digest", ref("debian@sha256:abc"), badChars},
      {"space", ref("debian: trixie"), badChars},
      {"non-ASCII letter", ref("d\u00e9bian:trixie"), badChars},
      // The format test comes first: a bare word with a bad character is a format error.
      {"bare word with bad character",
       ref("ima ge"),
       {false,
        "Invalid image reference format",
        {"Image reference should contain registry, namespace, and tag",
         "Example: registry.tessellon.dev/namespace/image:tag", "Example: image:tag"}}},
  });
}

// The message lists the unsupported entries only, in input order and with repeats: qcow2, QCOW2,
// iso, iso gives "QCOW2, iso, iso". An empty entry is unsupported too, and leaves nothing after
// the colon in the message.
TEST(ValidatorTest, ImageTypes) {
  // An empty brace list makes an empty vector, the case of no type at all. That is a different
  // error from a list holding an empty string.
  auto types = [](std::vector<std::string> t) {
    return [t = std::move(t)](const Validator& v) { return v.ValidateImageTypes(t); };
  };
  // Both rows with unsupported entries expect these same hints; only the message depends on the
  // input.
  const std::vector<std::string> unsupported{
      "Supported image types: qcow2, ami, vmdk, raw, debian-installer, calamares",
      "Check spelling and case sensitivity"};
  runRows({
      {"none",
       types({}),
       {false,
        "At least one image type must be specified",
        {"Specify one or more image types: qcow2, ami, vmdk, raw, debian-installer, calamares",
         "Example: --type qcow2 --type ami"}}},
      {"every supported type", types({"qcow2", "ami", "vmdk", "raw", "debian-installer", "calamares"}), kValid},
      {"wrong case and repeats kept in order",
       types({"qcow2", "QCOW2", "iso", "iso"}),
       {false, "Invalid image types: QCOW2, iso, iso", unsupported}},
      {"empty entry", types({"qcow2", ""}), {false, "Invalid image types: ", unsupported}},
  });
}

// Names must match exactly, so "AMD64" is refused and "x86_64" is not taken as another name for
// amd64. The message quotes the input but the hints are fixed text, which is why "AMD64" also gets
// the hint about x86_64.
TEST(ValidatorTest, Architecture) {
  auto arch = [](std::string a) {
    return [a = std::move(a)](const Validator& v) { return v.ValidateArchitecture(a); };
  };
  runRows({
      {"empty",
       arch(""),
       {false,
        "Target architecture cannot be empty",
        {"Specify a valid architecture: amd64, arm64, armhf, ppc64el, s390x", "Example: --target-arch amd64"}}},
      {"amd64", arch("amd64"), kValid},
      {"arm64", arch("arm64"), kValid},
      {"armhf", arch("armhf"), kValid},
      {"ppc64el", arch("ppc64el"), kValid},
      {"s390x", arch("s390x"), kValid},
      {"x86_64",
       arch("x86_64"),
       {false,
        "Unsupported architecture: x86_64",
        {"Supported architectures: amd64, arm64, armhf, ppc64el, s390x",
         "Use --target-arch amd64 for x86_64 systems"}}},
      {"wrong case",
       arch("AMD64"),
       {false,
        "Unsupported architecture: AMD64",
        {"Supported architectures: amd64, arm64, armhf, ppc64el, s390x",
         "Use --target-arch amd64 for x86_64 systems"}}},
  });
}

// Unlike an image reference or an architecture, an empty value is valid here, so callers may pass
// an unset option straight through.
TEST(ValidatorTest, RootfsType) {
  auto fs = [](std::string t) { return [t = std::move(t)](const Validator& v) { return v.ValidateRootfsType(t); }; };
  runRows({
      {"empty means default", fs(""), kValid},
      {"ext4", fs("ext4"), kValid},
      {"xfs", fs("xfs"), kValid},
      {"btrfs", fs("btrfs"), kValid},
      {"ext3",
       fs("ext3"),
       {false,
        "Unsupported root filesystem type: ext3",
        {"Supported filesystem types: ext4, xfs, btrfs", "Leave empty to use default (ext4)"}}},
  });
}

// GoogleTest builds a new fixture for each test, so files made by one test are not seen by the
// next.
class ValidatorFilesTest : public ::testing::Test {
protected:
  // Paths built from this go both into the checks and into the expected messages, so the rows hold
  // wherever the directory lies.
  TempDir dir_;
  // For tests that call the validator directly; runRows makes its own.
  Validator v_ = NewValidator(false);
};

// Covers what can stand at the path: nothing usable, a directory, a file, a file in the middle of
// the path, and a link to nowhere.
TEST_F(ValidatorFilesTest, Directory) {
  testing::WriteFile(dir_ / "file", "x");
  // ASSERT stops the test here if the link cannot be made. Without the link the path would merely
  // be missing, and the row would fail for a misleading reason.
  ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ / "exists").c_str(), 0755), 0);
  // The second argument is the label the messages are built from, as in "APT cache path cannot be
  // empty" and "Cannot access APT cache directory".
  auto check = [](std::string p) {
    return [p = std::move(p)](const Validator& val) { return val.ValidateDirectory(p, "APT cache"); };
  };
  runRows({
      {"empty",
       check(""),
       {false,
        "APT cache path cannot be empty",
        {"Specify a valid directory path for APT cache", "Use absolute or relative paths"}}},
      {"existing directory", check(dir_ / "exists"), kValid},
      {"regular file",
       check(dir_ / "file"),
       {false,
        "APT cache path is not a directory: " + (dir_ / "file"),
        {"Specify a directory path, not a file", "Check the path exists and is a directory"}}},
      // A non-directory inside the path is a stat failure other than "does not exist".
      {"below a regular file",
       check(dir_ / "file/sub"),
       {false,
        "Cannot access APT cache directory: stat " + (dir_ / "file/sub") + ": not a directory",
        {"Check directory permissions", "Ensure the path is accessible"}}},
      // stat follows the link and finds nothing; the directory is not made
      // at the link's target, and the message names the link.
      {"dangling symbolic link",
       check(dir_ / "dangling"),
       {false,
        "Cannot create APT cache directory: mkdir " + (dir_ / "dangling") +
            ": symbolic link to the missing directory " + (dir_ / "nowhere"),
        {"Check parent directory permissions", "Use a different directory path", "Run with appropriate permissions"}}},
  });
}

// The directory is made as the solver opens its cache: nothing is made
// through another user's link.
TEST_F(ValidatorFilesTest, DirectoryIsNeverMadeWhereAnotherUserCouldSteerIt) {
  // Only root may give files away. The skip returns from the test body, so nothing below runs for
  // other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // The expected message below spells this number out, so the two must change together.
  constexpr unsigned kOther = 65534;
  ASSERT_EQ(::mkdir((dir_ / "target").c_str(), 0755), 0);
  // The target exists, so making a directory through the link would work for root. The refusal can
  // then only come from who owns the link.
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "link").c_str()), 0);
  // lchown changes the link itself. Plain chown would follow it and change the target, and the
  // link would still belong to the user running the test.
  ASSERT_EQ(::lchown((dir_ / "link").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::mkdir((dir_ / "theirs").c_str(), 0755), 0);
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), kOther, kOther), 0);
  const std::vector<std::string> suggestions = {"Check parent directory permissions", "Use a different directory path",
                                                "Run with appropriate permissions"};
  const auto check = [](std::string p) {
    return [p = std::move(p)](const Validator& val) { return val.ValidateDirectory(p, "APT cache"); };
  };
  // The second row creates theirs/cache, which the checks after the table look at.
  runRows({
      {"below another user's link",
       check(dir_ / "link/cache"),
       {false,
        "Cannot create APT cache directory: refusing symbolic link " + (dir_ / "link") + " of another user (uid 65534)",
        suggestions}},
      // A directory made there is this user's; it and an existing one are
      // judged where they are used.
      {"below another user's directory", check(dir_ / "theirs/cache"), kValid},
      {"another user's existing directory", check(dir_ / "theirs"), kValid},
  });
  // The error message alone would not show that nothing was made before the refusal, so the link's
  // real target is checked as well.
  EXPECT_FALSE(testing::Exists(dir_ / "target/cache"));
  struct stat st {};
  // Must be an ASSERT: st starts zeroed and root's uid is 0, so after a failed stat the comparison
  // below would still pass.
  ASSERT_EQ(::stat((dir_ / "theirs/cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Validating a missing path has a side effect: a, b and c are all absent at the start, and the
// call must create the whole chain.
TEST_F(ValidatorFilesTest, DirectoryCreatesMissingParents) {
  expectResult(v_.ValidateDirectory(dir_ / "a/b/c", "APT cache"), kValid);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Follows the same pattern as the directory test, but the method has its own wording. The
// comparison is exact, down to the lower-case first letter of the "not a directory" message.
TEST_F(ValidatorFilesTest, DistroDefPath) {
  testing::WriteFile(dir_ / "file", "x");
  auto check = [](std::string p) {
    return [p = std::move(p)](const Validator& val) { return val.ValidateDistroDefPath(p); };
  };
  runRows({
      {"empty",
       check(""),
       {false,
        "Distribution definition path cannot be empty",
        {"Specify a valid directory path containing package definitions", "Example: ./data/defs"}}},
      {"regular file",
       check(dir_ / "file"),
       {false,
        "distribution definition path is not a directory: " + (dir_ / "file"),
        {"Specify a directory path, not a file", "Check the path exists and is a directory"}}},
      {"missing directory", check(dir_ / "defs/new"), kValid},
  });
  // A valid result for the missing path is not enough; the directory and its parent must now
  // exist.
  EXPECT_TRUE(testing::Exists(dir_ / "defs/new"));
}

// The rows fix the order of the tests: empty path, then existence and access, then directory, then
// extension. Each row gets past the earlier tests and fails at the one it is meant for.
TEST_F(ValidatorFilesTest, ConfigFile) {
  // The files are empty, yet the YAML ones are expected to be valid: the check covers the path and
  // its extension, not the contents.
  for (const char* name : {"registry.yaml", "registry.YML", "config.yaml.bak", "noext", ".yaml"}) {
    testing::WriteFile(dir_ / name, "");
  }
  // Has an accepted extension, so its row can fail only because it is a directory.
  ASSERT_EQ(::mkdir((dir_ / "conf.yaml").c_str(), 0755), 0);
  // Has to exist for the path d.yml/../noext to resolve; otherwise that row would end as a missing
  // file and never reach the extension test.
  ASSERT_EQ(::mkdir((dir_ / "d.yml").c_str(), 0755), 0);
  auto check = [](std::string p) {
    return [p = std::move(p)](const Validator& val) { return val.ValidateConfigFile(p); };
  };
  const std::vector<std::string> notYaml{"Use .yaml or .yml extension", "Example: .config/registry.yaml"};
  runRows({
      {"empty means search", check(""), kValid},
      {"yaml", check(dir_ / "registry.yaml"), kValid},
      {"upper-case yml", check(dir_ / "registry.YML"), kValid},
      // A dot-file is its own extension.
      {"dot-file named .yaml", check(dir_ / ".yaml"), kValid},
      // Existence is tested before the extension.
      {"missing json",
       check(dir_ / "settings.json"),
       {false,
        "Configuration file not found: " + (dir_ / "settings.json"),
        {"Check the file path is correct", "Create a configuration file at the specified path",
         "Leave empty to use default configuration"}}},
      {"below a regular file",
       check(dir_ / "noext/x.yaml"),
       {false,
        "Cannot access configuration file: stat " + (dir_ / "noext/x.yaml") + ": not a directory",
        {"Check file permissions", "Ensure the file is accessible"}}},
      {"directory",
       check(dir_ / "conf.yaml"),
       {false,
        "Configuration path is a directory, not a file: " + (dir_ / "conf.yaml"),
        {"Specify a file path, not a directory", "Example: .config/registry.yaml"}}},
      {"backup suffix",
       check(dir_ / "config.yaml.bak"),
       {false, "Configuration file should be YAML format: " + (dir_ / "config.yaml.bak"), notYaml}},
      {"no extension",
       check(dir_ / "noext"),
       {false, "Configuration file should be YAML format: " + (dir_ / "noext"), notYaml}},
      // Only the last element counts: the dot of the directory name is not an extension.
      {"dot only in a directory name",
       check(dir_ / "d.yml/../noext"),
       {false, "Configuration file should be YAML format: " + (dir_ / "d.yml/../noext"), notYaml}},
  });
}

// Verbosity matters only for a valid result, which prints one line or nothing. An invalid result
// is printed even by a quiet validator, and its suggestions heading is left out when there are
// none.
TEST(ValidatorPrintTest, Output) {
  struct PrintRow {
    const char* name;
    bool verbose;
    ValidationResult result;
    std::string want;
  };
  const PrintRow rows[] = {
      {"invalid with suggestions",
       false,
       {false, "Bad input", {"First hint", "Second hint"}},
       "❌ Bad input\n💡 Suggestions:\n   • First hint\n   • Second hint\n"},
      {"invalid without suggestions", true, {false, "Bad input", {}}, "❌ Bad input\n"},
      {"valid and verbose", true, {true, "", {}}, "ℹ️  Validation passed\n"},
      {"valid and quiet", false, {true, "", {}}, ""},
  };
  for (const PrintRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    // Verbosity is given when the validator is made, so each row needs its own. Printing to a
    // string stream lets the whole output be compared, newlines included.
    NewValidator(row.verbose).PrintValidationResult(row.result, out);
    EXPECT_EQ(out.str(), row.want);
  }
}

} // namespace
} // namespace tessellon::ux
