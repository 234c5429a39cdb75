// Loading, decoding, validating and finding registry.yaml.

#include "config/config.h"

#include "support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessellon::config {
namespace {

using tessellon::testing::TempDir;
using tessellon::testing::WriteFile;

// The smallest file that passes validation.
constexpr std::string_view kValid = R"(active_registry: main
registries:
  main:
    base_url: https://registry.example
    namespace: debian
containers:
  bootc_base: base:13
  bootc_builder: builder:13
versions:
  debian:
    trixie: "13"
)";

// Writes `text` as a configuration file in a fresh directory and loads it.
struct Loaded {
  // The order of these members matters: they are initialized as declared, and the initializer of
  // `result` writes to `path`, which itself needs `dir`. Moving `result` up would use a path that
  // does not exist yet.
  TempDir dir;
  std::string path = dir / "registry.yaml";
  Result<Config> result;
  // The comma operator writes the file first and then yields the value of LoadConfig, so `result`
  // starts out as the outcome of the load. `dir` lives as long as the object, which keeps `path`
  // valid for the messages that the tests compare.
  explicit Loaded(std::string_view text) : result((WriteFile(path, text), LoadConfig(path))) {}
};

TEST(ConfigTest, DecodesEveryField) {
  // kValid already has a `registries` key, and the text added here brings a second one. The two
  // entries and the `auth_required` of `main` expected below come from that second one, so a
  // repeated top-level key must be neither refused nor ignored.
  Loaded loaded(std::string(kValid) + R"(
registries:
  main:
    base_url: https://registry.example
    namespace: debian
    auth_required: yes
    description: the main one
  mirror:
    base_url: https://mirror.example
    namespace: mirror
defaults:
  debian_version: trixie
  image_types: [qcow2, raw]
  output_dir: ./output
  rootfs_type: ext4
  architecture: amd64
build:
  container_size_multiplier: 3
  min_rootfs_size_gb: -10
  default_kernel_options: ["console=ttyS0", rw]
  experimental_features: {fast: true, slow: Off}
repositories:
  debian: {main: "http://deb.example/debian"}
  vestrel:
    base_url: https://vestrel.example
    components: [main, contrib]
  priorities: {debian: 500, vestrel: 0x10}
cloud:
  aws:
    default_region: eu-west-1
    bucket_template: "bucket-{name}"
logging: {level: info, format: text, verbose: True}
security: {require_https: true, verify_tls: TRUE, allow_insecure: n}
unknown_top: {anything: [1, 2]}
)");
  // An ASSERT, because the next line dereferences the result, which holds a configuration only
  // after a successful load.
  ASSERT_TRUE(loaded.result.ok()) << loaded.result.error().Message();
  const Config& c = *loaded.result;

  ASSERT_EQ(c.Registries.size(), 2U);
  const RegistryConfig& main = c.Registries.at("main");
  EXPECT_EQ(main.BaseURL, "https://registry.example");
  EXPECT_EQ(main.Namespace, "debian");
  // Booleans are read in the wider YAML 1.1 spellings: `yes` here, and `Off`, `True`, `TRUE` and
  // `n` further down in the same document.
  EXPECT_TRUE(main.AuthRequired);
  EXPECT_EQ(main.Description, "the main one");
  EXPECT_FALSE(c.Registries.at("mirror").AuthRequired);
  EXPECT_EQ(c.ActiveRegistry, "main");
  EXPECT_EQ(c.Containers.BootcBase, "base:13");
  EXPECT_EQ(c.Containers.BootcBuilder, "builder:13");
  EXPECT_EQ(c.Versions.Debian, (std::map<std::string, std::string>{{"trixie", "13"}}));

  EXPECT_EQ(c.Defaults.DebianVersion, "trixie");
  EXPECT_EQ(c.Defaults.ImageTypes, (std::vector<std::string>{"qcow2", "raw"}));
  EXPECT_EQ(c.Defaults.OutputDir, "./output");
  EXPECT_EQ(c.Defaults.RootfsType, "ext4");
  EXPECT_EQ(c.Defaults.Architecture, "amd64");

  EXPECT_EQ(c.Build.ContainerSizeMultiplier, 3);
  EXPECT_EQ(c.GetContainerSizeMultiplier(), 3);
  // A negative size loads without complaint: validation has no lower bound for this field.
  EXPECT_EQ(c.Build.MinRootfsSizeGB, -10);
  EXPECT_EQ(c.Build.DefaultKernelOptions, (std::vector<std::string>{"console=ttyS0", "rw"}));
  EXPECT_EQ(c.Build.ExperimentalFeatures, (std::map<std::string, bool>{{"fast", true}, {"slow", false}}));

  EXPECT_EQ(c.Repositories.Debian, (std::map<std::string, std::string>{{"main", "http://deb.example/debian"}}));
  EXPECT_EQ(c.Repositories.Vestrel.BaseURL, "https://vestrel.example");
  EXPECT_EQ(c.Repositories.Vestrel.Components, (std::vector<std::string>{"main", "contrib"}));
  // The hexadecimal `0x10` arrives as 16, so integers inside a map follow the same forms as
  // integer fields.
  EXPECT_EQ(c.Repositories.Priorities, (std::map<std::string, std::int64_t>{{"debian", 500}, {"vestrel", 16}}));

  EXPECT_EQ(c.Cloud.AWS.DefaultRegion, "eu-west-1");
  EXPECT_EQ(c.Cloud.AWS.BucketTemplate, "bucket-{name}");
  EXPECT_EQ(c.Logging.Level, "info");
  EXPECT_EQ(c.Logging.Format, "text");
  EXPECT_TRUE(c.Logging.Verbose);
  EXPECT_TRUE(c.Security.RequireHTTPS);
  EXPECT_TRUE(c.Security.VerifyTLS);
  EXPECT_FALSE(c.Security.AllowInsecure);
}

// Null is written in three ways here: nothing after the colon, `~`, and `null`. For a scalar, a
// list and a whole section alike it counts as if the key were absent, and is no error of kind.
TEST(ConfigTest, AbsentAndNullKeysLeaveFieldsEmpty) {
  Loaded loaded(std::string(kValid) + R"(
defaults:
  debian_version:
  image_types:
build:
  container_size_multiplier: ~
logging: null
security:
)");
  ASSERT_TRUE(loaded.result.ok()) << loaded.result.error().Message();
  const Config& c = *loaded.result;
  EXPECT_EQ(c.Defaults.DebianVersion, "");
  EXPECT_TRUE(c.Defaults.ImageTypes.empty());
  // The getter hands out the plain 0 of an unset field and puts no default multiplier in its
  // place, so a caller has to deal with 0 itself.
  EXPECT_EQ(c.GetContainerSizeMultiplier(), 0);
  EXPECT_EQ(c.Build.MinRootfsSizeGB, 0);
  EXPECT_EQ(c.Logging.Level, "");
  EXPECT_FALSE(c.Security.VerifyTLS);
  EXPECT_FALSE(c.Registries.at("main").AuthRequired);
  EXPECT_EQ(c.Registries.at("main").Description, "");
}

TEST(ConfigTest, ScalarFormsOfIntegersAndStrings) {
  struct Row {
    const char* name;
    const char* value;
    std::int64_t want;
  };
  // The values go into the document without quotes, so the decoder sees plain scalars. The
  // prefixed rows check the base: 0x1f is 16 + 15 = 31, and 0o17 is 8 + 7 = 15. The last two rows
  // are the ends of the 64-bit range, which must still fit.
  const Row rows[] = {
      {"decimal", "42", 42},
      {"negative", "-7", -7},
      {"plus sign", "+7", 7},
      // YAML 1.2 reads leading zeros as decimal, not as C octal.
      {"leading zero", "010", 10},
      {"hexadecimal", "0x1f", 31},
      {"octal", "0o17", 15},
      {"largest", "9223372036854775807", INT64_MAX},
      {"smallest", "-9223372036854775808", INT64_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Loaded loaded(std::string(kValid) + "build:\n  container_size_multiplier: " + row.value + "\n");
    ASSERT_TRUE(loaded.result.ok()) << loaded.result.error().Message();
    EXPECT_EQ(loaded.result->GetContainerSizeMultiplier(), row.want);
  }

  // Numbers and booleans are fine where text belongs.
  Loaded loaded(std::string(kValid) + "defaults: {debian_version: 13, architecture: true}\n");
  // The way back is closed: a string field takes a bare 13 as the text "13", but an integer field
  // refuses a quoted "3", as the next test shows.
  ASSERT_TRUE(loaded.result.ok()) << loaded.result.error().Message();
  EXPECT_EQ(loaded.result->Defaults.DebianVersion, "13");
  EXPECT_EQ(loaded.result->Defaults.Architecture, "true");
}

// None of these documents would pass validation either, for none names a usable active registry.
// That each still reports a parse error shows that decoding finishes, or fails, before validation
// starts.
TEST(ConfigTest, WrongKindOfValueIsAParseError) {
  struct Row {
    const char* name;
    const char* yaml;
    // The expected text without the file name, which the loop puts in front of it because the path
    // differs from run to run.
    const char* cause;
  };
  // Lines and columns count from 1 and point at the offending value, not at its key. In the second
  // row two spaces, the 25 letters of the key, a colon and a space fill columns 1 to 29, so `abc`
  // stands at column 30. The out-of-range row is one above the largest 64-bit value: it must be
  // refused, not wrapped round or clamped.
  const Row rows[] = {
      {"sequence for a mapping", "registries:\n  - main\n", "line 2, column 3: cannot decode a sequence as a mapping"},
      {"text for an integer", "build:\n  container_size_multiplier: abc\n",
       R"(line 2, column 30: cannot decode "abc" as an integer)"},
      // Quoted digits are text, not a number.
      {"quoted integer", "build:\n  min_rootfs_size_gb: \"3\"\n",
       R"(line 2, column 23: cannot decode "3" as an integer)"},
      {"fraction for an integer", "build: {min_rootfs_size_gb: 1.5}\n",
       R"(line 1, column 29: cannot decode "1.5" as an integer)"},
      {"integer out of range", "build: {min_rootfs_size_gb: 9223372036854775808}\n",
       R"(line 1, column 29: cannot decode "9223372036854775808" as an integer)"},
      {"text for a boolean", "logging:\n  verbose: maybe\n",
       R"(line 2, column 12: cannot decode "maybe" as a boolean)"},
      {"map for a string", "active_registry: {a: b}\n", "line 1, column 18: cannot decode a mapping as a string"},
      {"map in a list of strings", "defaults:\n  image_types: [qcow2, {a: b}]\n",
       "line 2, column 24: cannot decode a mapping as a string"},
      {"text for a list", "defaults:\n  image_types: qcow2\n",
       R"(line 2, column 16: cannot decode "qcow2" as a sequence)"},
      {"text in a map of integers", "repositories:\n  priorities: {debian: high}\n",
       R"(line 2, column 24: cannot decode "high" as an integer)"},
      {"text for a nested record", "cloud:\n  aws: everywhere\n",
       R"(line 2, column 8: cannot decode "everywhere" as a mapping)"},
      {"sequence as the document", "- a\n- b\n", "line 1, column 1: cannot decode a sequence as a mapping"},
      {"text as the document", "just text\n", R"(line 1, column 1: cannot decode "just text" as a mapping)"},
      {"invalid YAML", "registries: [main\n", "line 2, column 1: end of sequence flow not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Loaded loaded(row.yaml);
    ASSERT_FALSE(loaded.result.ok());
    // The message is the prefix, the path and the cause in one string; the cause can also be had
    // alone, as checked next.
    EXPECT_EQ(loaded.result.error().Message(), "failed to parse config file " + loaded.path + ": " + row.cause);
    // An ASSERT, so that the message of a cause is asked for only where there is one.
    ASSERT_TRUE(loaded.result.error().Cause());
    EXPECT_EQ(loaded.result.error().Cause().Message(), row.cause);
  }
}

// Many rows break several rules at once, and the one reported must be the first in order. The row
// without a base_url, for example, has no containers and no versions either, yet only base_url is
// named.
TEST(ConfigTest, ValidationRulesInOrder) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* rule;
  };
  // The order is: active_registry given, its entry present, base_url and then namespace of each
  // entry, bootc_base, bootc_builder, and last the debian versions. An empty file is no parse
  // error; it decodes to a configuration with empty fields and fails at the first rule. Entry `a`
  // lacks both of its fields and reports base_url.
  const Row rows[] = {
      {"empty file", "", "active_registry is required"},
      {"only a comment", "# nothing here\n", "active_registry is required"},
      {"only unknown keys", "colour: blue\nsizes: [1, 2]\n", "active_registry is required"},
      {"active registry absent", "active_registry: main\nregistries: {other: {base_url: u, namespace: n}}\n",
       "active registry 'main' not found in registries"},
      // The active entry is looked up before any entry's fields are checked.
      {"existence before fields", "active_registry: main\nregistries: {other: {}}\n",
       "active registry 'main' not found in registries"},
      {"missing base_url", "active_registry: main\nregistries: {main: {namespace: n}}\n",
       "registry 'main' missing base_url"},
      {"missing namespace", "active_registry: main\nregistries: {main: {base_url: u}}\n",
       "registry 'main' missing namespace"},
      // Entries are checked in name order; any entry, not only the active one.
      {"first failing entry", "active_registry: main\nregistries: {main: {base_url: u, namespace: n}, b: {}, a: {}}\n",
       "registry 'a' missing base_url"},
      {"missing bootc_base", "active_registry: main\nregistries: {main: {base_url: u, namespace: n}}\n",
       "bootc_base container template is required"},
      {"missing bootc_builder",
       "active_registry: main\nregistries: {main: {base_url: u, namespace: n}}\ncontainers: {bootc_base: b}\n",
       "bootc_builder container template is required"},
      {"missing versions",
       "active_registry: main\nregistries: {main: {base_url: u, namespace: n}}\n"
       "containers: {bootc_base: b, bootc_builder: c}\n",
       "debian version mappings are required"},
      {"empty debian mapping",
       "active_registry: main\nregistries: {main: {base_url: u, namespace: n}}\n"
       "containers: {bootc_base: b, bootc_builder: c}\nversions: {debian: {}}\n",
       "debian version mappings are required"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Loaded loaded(row.yaml);
    ASSERT_FALSE(loaded.result.ok());
    EXPECT_EQ(loaded.result.error().Message(), std::string("invalid configuration: ") + row.rule);
    // The cause is the bare rule, without the "invalid configuration" prefix.
    EXPECT_EQ(loaded.result.error().Cause().Message(), row.rule);
  }
}

// The two failures come from different steps, and the message names the step: a missing file fails
// in the open, while a directory can be opened and fails only in the read.
TEST(ConfigTest, ReadFailuresNameThePath) {
  TempDir dir;
  const std::string missing = dir / "missing.yaml";
  Result<Config> result = LoadConfig(missing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "failed to read config file " + missing + ": open " + missing + ": no such file or directory");

  result = LoadConfig(dir.Path());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "failed to read config file " + dir.Path() + ": read " + dir.Path() + ": is a directory");
}

// However a file is shaped, what it takes to load stays bounded by the file:
// no larger file is read, and aliases may not make it stand for more than it
// holds by far.
TEST(ConfigTest, LoadsOnlyDocumentsOfBoundedSize) {
  TempDir dir;
  const std::string large = dir / "large.yaml";
  // 256 KiB of `#` on top of the valid text put the file over the limit by just the length of
  // kValid. The text ends with a newline, so the tail is one long comment and nothing but the size
  // can be the reason for the refusal.
  WriteFile(large, std::string(kValid) + std::string(std::size_t{256} << 10, '#'));
  EXPECT_EQ(LoadConfig(large).error().Message(),
            "failed to read config file " + large + ": read " + large + ": file is larger than 256 KiB");

  // A valid file whose debian mappings repeat one long value.
  std::string repeated = std::string(kValid) + "    bookworm: &v " + std::string(100000, 'x') + "\n";
  for (int i = 0; i < 12; ++i) repeated += "    v" + std::to_string(i) + ": *v\n";
  Loaded expanded(repeated);
  ASSERT_FALSE(expanded.result.ok());
  EXPECT_EQ(expanded.result.error().Message(), "failed to parse config file " + expanded.path +
                                                   ": line 22, column 9: aliases expand the document beyond 1 MiB");

  // Within the bound the same aliases decode to their values.
  repeated.resize(repeated.find("    v9: *v\n"));
  Loaded within(repeated);
  ASSERT_TRUE(within.result.ok()) << within.result.error().Message();
  EXPECT_EQ(within.result->Versions.Debian.at("v8"), std::string(100000, 'x'));
}

TEST(ConfigTest, GetActiveRegistryReturnsACopy) {
  Loaded loaded(kValid);
  ASSERT_TRUE(loaded.result.ok()) << loaded.result.error().Message();
  const Config& config = *loaded.result;

  Result<RegistryConfig> active = config.GetActiveRegistry();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->BaseURL, "https://registry.example");
  EXPECT_EQ(active->Namespace, "debian");
  // Writes to the returned entry must not reach the configuration it came from, which the next
  // line reads again.
  active->BaseURL = "changed";
  EXPECT_EQ(config.Registries.at("main").BaseURL, "https://registry.example");

  // LoadConfig refuses a file whose active registry has no entry, so this error can only be
  // reached by changing a configuration after it was loaded.
  Config unvalidated = config;
  unvalidated.ActiveRegistry = "gone";
  Result<RegistryConfig> missing = unvalidated.GetActiveRegistry();
  ASSERT_FALSE(missing.ok());
  // Worded differently from the validation error, which ends in "not found in registries"; the two
  // can be told apart.
  EXPECT_EQ(missing.error().Message(), "active registry 'gone' not found");
}

// Runs with the working directory and HOME in temporary directories of its
// own, and puts both back afterwards.
class ConfigSearchTest : public ::testing::Test {
protected:
  // The old directory is noted before the change, since TearDown needs it to go back. The first
  // two candidates of the search are relative paths, so changing into `work_` is what keeps files
  // of the real working directory out of these tests.
  void SetUp() override {
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    oldCwd_ = buffer;
    ASSERT_EQ(::chdir(work_.Path().c_str()), 0);
    homeVariable_.Set(home_.Path());
  }
  // Runs before the members are destroyed, so the process has already left `work_` when its
  // TempDir goes.
  void TearDown() override { EXPECT_EQ(::chdir(oldCwd_.c_str()), 0); }

  // The system-wide candidate is outside the test's reach.
  static bool SystemFileExists() {
    struct stat st {};
    // stat follows links, so a dangling link at that place counts as no file, in line with what
    // the search does.
    return ::stat("/etc/tessellon/registry.yaml", &st) == 0;
  }

  // A valid file whose active registry is `name`, so tests can tell files apart.
  static std::string Named(std::string_view name) {
    std::string text(kValid);
    return "active_registry: " + std::string(name) + "\nregistries:\n  " + std::string(name) +
           ": {base_url: u, namespace: n}\n" + text.substr(text.find("containers:"));
  }

  TempDir work_;
  TempDir home_;
  // Built from `home_`, which must therefore be declared before it.
  std::string homeCandidate_ = home_ / ".config/tessellon/registry.yaml";
  const testing::ScopedEnv homeVariable_{"HOME"};

private:
  std::string oldCwd_;
};

// An empty path has two meanings here: findConfigFile returns it when nothing was found, and
// LoadConfig takes it as the request to search.
TEST_F(ConfigSearchTest, NoCandidateExists) {
  if (SystemFileExists()) GTEST_SKIP() << "/etc/tessellon/registry.yaml exists on this host";
  EXPECT_EQ(findConfigFile(), "");
  Result<Config> result = LoadConfig("");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "no configuration file found");
}

// All three files exist at first, and removing the winner each time uncovers the next:
// `./.config`, then the working directory, then the home directory. Each file names a registry of
// its own, so the loaded value proves which one was read.
TEST_F(ConfigSearchTest, TakesTheFirstExistingCandidate) {
  WriteFile(work_ / ".config/registry.yaml", Named("first"));
  WriteFile(work_ / "registry.yaml", Named("second"));
  WriteFile(homeCandidate_, Named("third"));

  // A relative candidate is returned as it is written in the search list, with its leading `./`,
  // and not made absolute. Error messages show it in the same form.
  EXPECT_EQ(findConfigFile(), "./.config/registry.yaml");
  Result<Config> result = LoadConfig("");
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->ActiveRegistry, "first");

  // Relative to the working directory, which SetUp made `work_`.
  ASSERT_EQ(::unlink(".config/registry.yaml"), 0);
  EXPECT_EQ(findConfigFile(), "./registry.yaml");
  result = LoadConfig("");
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->ActiveRegistry, "second");

  ASSERT_EQ(::unlink("registry.yaml"), 0);
  EXPECT_EQ(findConfigFile(), homeCandidate_);
  result = LoadConfig("");
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->ActiveRegistry, "third");
}

TEST_F(ConfigSearchTest, AnInvalidFirstCandidateIsNotPassedOver) {
  // Readable and well-formed, but without any registries, so it fails in validation. The valid
  // file in second place must not hide that.
  WriteFile(work_ / ".config/registry.yaml", "active_registry: main\n");
  WriteFile(work_ / "registry.yaml", Named("second"));
  Result<Config> result = LoadConfig("");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "invalid configuration: active registry 'main' not found in registries");
}

// What exists at a candidate is chosen, whatever it is; what is not a
// regular file then fails the load, and the later candidates are not tried.
// A FIFO or a device is refused before it is read, so that no writer holding
// a FIFO open can keep the load waiting.
TEST_F(ConfigSearchTest, ACandidateThatIsNoRegularFileIsChosenAndThenFails) {
  // ASSERT_EQ in a lambda returns from the lambda alone. The loop would go on, and the checks
  // after it would then fail as well.
  const auto fifoAt = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; };
  struct Row {
    const char* name;
    // Creates the thing under test at the given path. A relative path lands in `work_`.
    std::function<void(const std::string&)> plant;
    std::string candidate;
    std::string cause; // after "failed to read config file CANDIDATE: "
  };
  // The order of the rows matters: mkfifo makes no parent directories, and the home row relies on
  // the WriteFile of an earlier row for `.config/tessellon`. A directory is reported by the read,
  // the other kinds already by the open.
  const Row rows[] = {
      {"directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }, "./registry.yaml",
       "read ./registry.yaml: is a directory"},
      {"FIFO", fifoAt, "./registry.yaml", "open ./registry.yaml: not a regular file"},
      {"FIFO in the home directory", fifoAt, homeCandidate_, "open " + homeCandidate_ + ": not a regular file"},
      {"device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, "./registry.yaml",
       "open ./registry.yaml: not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the row before planted, which may be a directory. For the device row the link
    // itself is removed, not `/dev/zero` behind it.
    std::filesystem::remove_all(work_ / "registry.yaml");
    std::filesystem::remove_all(homeCandidate_);
    // A valid file in a later candidate, which stays untried.
    if (row.candidate != homeCandidate_) WriteFile(homeCandidate_, Named("home"));
    row.plant(row.candidate);
    EXPECT_EQ(findConfigFile(), row.candidate);
    Result<Config> result = LoadConfig("");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(), "failed to read config file " + row.candidate + ": " + row.cause);
  }
}

// What a writer that has come and gone left in a FIFO, held open by a reader
// elsewhere, is a valid configuration; it is not read, from the search path
// nor from an explicit path.
TEST_F(ConfigSearchTest, AFifoIsRefusedWhateverItHolds) {
  const std::string fifo = work_ / "registry.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The reader has to come first: with O_NONBLOCK its open returns at once without a writer,
  // whereas the open for writing below would wait until a reader is there. Held open to the end,
  // it also keeps the written bytes in the FIFO after the writer has closed.
  const int holder = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string text = Named("fifo");
  // The text is far smaller than a pipe's buffer, so the write completes though nobody reads.
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(writer);
  for (const std::string& path : {std::string(), fifo}) {
    SCOPED_TRACE(path.empty() ? "search path" : "explicit path");
    Result<Config> result = LoadConfig(path);
    const std::string name = path.empty() ? "./registry.yaml" : path;
    // If the load did succeed, the failure message would show the registry name `fifo`, and with
    // it that the contents were read.
    ASSERT_FALSE(result.ok()) << result->ActiveRegistry;
    EXPECT_EQ(result.error().Message(),
              fmt::format("failed to read config file {0}: open {0}: not a regular file", name));
  }
  ::close(holder);
}

TEST_F(ConfigSearchTest, LinksAreFollowed) {
  // A dangling link does not count as an existing candidate.
  ASSERT_EQ(::symlink("nowhere.yaml", "registry.yaml"), 0);
  WriteFile(homeCandidate_, Named("home"));
  EXPECT_EQ(findConfigFile(), homeCandidate_);

  // The link's target is relative and resolves from the directory of the link, so the file has to
  // be in `work_` as well.
  WriteFile(work_ / "target.yaml", Named("linked"));
  ASSERT_EQ(::unlink("registry.yaml"), 0);
  ASSERT_EQ(::symlink("target.yaml", "registry.yaml"), 0);
  Result<Config> result = LoadConfig("");
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // The home file is still there; a link that leads somewhere wins by its place in the order, like
  // a regular file.
  EXPECT_EQ(result->ActiveRegistry, "linked");
}

TEST_F(ConfigSearchTest, HomeCandidate) {
  // With HOME unset or empty the search goes on to the system file, and the empty results expected
  // below hold only where that file is absent.
  if (SystemFileExists()) GTEST_SKIP() << "/etc/tessellon/registry.yaml exists on this host";
  WriteFile(homeCandidate_, Named("home"));

  // The joined path is cleaned.
  homeVariable_.Set(home_.Path() + "//sub/..");
  // With `sub` in place the uncleaned path would lead to the same file, so the comparison that
  // follows tests the spelling of the result and not whether the file is found.
  ASSERT_EQ(::mkdir((home_ / "sub").c_str(), 0755), 0);
  EXPECT_EQ(findConfigFile(), homeCandidate_);

  // Without a home directory the candidate is skipped, silently.
  homeVariable_.Unset();
  EXPECT_EQ(findConfigFile(), "");
  homeVariable_.Set("");
  // An empty HOME counts as none. Joined like any other value it would give a candidate under the
  // root directory.
  EXPECT_EQ(findConfigFile(), "");
}

// Writes `text` whole to a new or truncated file; for the child below, which
// has no test to report to.
bool writeAll(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // write may take only part of the text, so the loop drops what was written and goes on with the
  // rest. A return of 0 or an error ends it with false. The kernel accepts only a single write to
  // a uid or gid map, which works here because such a short text goes out in the first call.
  while (ok && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<std::size_t>(n));
  }
  // close comes first in the condition so that it also runs after a failed write; an error that
  // only shows up at the close counts as failure too.
  return ::close(fd) == 0 && ok;
}

// Gives the calling process mounts of its own, which reach no other process:
// as root a mount namespace, otherwise one inside a user namespace of its own.
// Empty on success, else what failed.
std::string privateMounts() {
  // The plain call needs privilege over mounts. Where it fails, the user namespace made below
  // grants that privilege inside itself.
  if (::unshare(CLONE_NEWNS) != 0) {
    // Both maps are built before the second unshare, because in a new user namespace without maps
    // the process would see the overflow id instead of its own. For user 1000 the line reads "0
    // 1000 1": id 0 inside stands for 1000 outside, for a range of one id.
    const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1\n";
    const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1\n";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // The order is the kernel's: without privilege outside, the gid map is accepted only after
    // setgroups has been denied.
    if (!writeAll("/proc/self/setgroups", "deny") || !writeAll("/proc/self/uid_map", uidMap) ||
        !writeAll("/proc/self/gid_map", gidMap)) {
      return std::string("user namespace maps: ") + std::strerror(errno);
    }
  }
  // Before anything is mounted: nothing may propagate to the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private propagation: ") + std::strerror(errno);
  }
  return {};
}

// What `probe` returns in a child process whose /etc is a tmpfs of its own
// that holds nothing but tessellon/registry.yaml with `text`: so the system
// candidate exists and no user has a passwd entry. The host's /etc is never
// touched. Exit status 99 and the reason when the child cannot be set up.
testing::ChildRun withOnlySystemFile(const std::string& text, const std::function<std::string()>& probe) {
  // Namespaces, mounts and environment belong to the whole process, so all of this happens in a
  // child and ends with it. Every failed step returns before `probe` runs; `probe` thus only ever
  // sees the finished set-up.
  return testing::RunInChild([&]() -> testing::ChildRun {
    if (std::string failed = privateMounts(); !failed.empty()) return {99, failed};
    // Covers the whole of /etc within this mount namespace, which hides the host's passwd file
    // along with any system configuration.
    if (::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) {
      return {99, std::string("tmpfs on /etc: ") + std::strerror(errno)};
    }
    if (::mkdir("/etc/tessellon", 0755) != 0 || !writeAll("/etc/tessellon/registry.yaml", text)) {
      return {99, std::string("writing the system file: ") + std::strerror(errno)};
    }
    // Users can come from other sources than /etc/passwd. Where one still answers, the promise of
    // no passwd entry does not hold, and the run is reported as not possible.
    if (::getpwuid(::getuid()) != nullptr) return {99, "a passwd entry is still found without /etc/passwd"};
    return {0, probe()};
  });
}

TEST_F(ConfigSearchTest, TheSearchGoesOnToTheSystemFileWithoutAHomeCandidate) {
  struct Row {
    const char* name;
    // Optional because an unset and an empty HOME are separate cases, and a plain string could not
    // tell them apart.
    std::optional<std::string> home; // none: HOME unset
  };
  const Row rows[] = {
      {"HOME unset", std::nullopt},
      {"HOME empty", ""},
      {"no file in the home directory", home_.Path()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The probe changes HOME in the child only; the variable of the test process keeps the value
    // from SetUp.
    const testing::ChildRun run = withOnlySystemFile(Named("system"), [&row] {
      if (row.home) {
        ::setenv("HOME", row.home->c_str(), 1);
      } else {
        ::unsetenv("HOME");
      }
      Result<Config> config = LoadConfig("");
      // Path and registry name go back as two lines of one string, the only thing the probe can
      // return. If the load fails, its message takes the place of the name and appears in the
      // comparison below.
      return findConfigFile() + "\n" + (config ? config->ActiveRegistry : config.error().Message());
    });
    // Only status 99, a set-up the host does not permit, skips the test. Any other status but 0 is
    // a failure.
    if (run.status == 99) GTEST_SKIP() << "cannot give a child an /etc of its own here: " << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/etc/tessellon/registry.yaml\nsystem");
  }
}

TEST_F(ConfigSearchTest, AnExplicitPathIsUsedUnchanged) {
  WriteFile(homeCandidate_, Named("home"));
  // This file is what an expanded `~/registry.yaml` would find, and the one before it is what a
  // fallback to the search would find. Either would load without error, so the failure expected
  // below rules out both.
  WriteFile(home_ / "registry.yaml", Named("home"));
  // The working directory is fresh and has no entry called `~`, so taken literally both paths lead
  // nowhere.
  for (const std::string path : {"~/registry.yaml", "~"}) {
    SCOPED_TRACE(path);
    Result<Config> result = LoadConfig(path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message(),
              fmt::format("failed to read config file {0}: open {0}: no such file or directory", path));
  }
}

} // namespace
} // namespace tessellon::config
