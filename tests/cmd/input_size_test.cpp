// Black-box runs with large or self-multiplying YAML files: whatever a
// configuration or definitions file holds, what the run costs stays bounded
// by the file, and a definitions file gives no more names than it spells out.
#include "black_box.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::testing {
namespace {

// A peak well above the largest file's worst shape (about 128 MB) and well
// below what any of these files cost when their bounds are missing.
constexpr long kPeakKiB = 256L * 1024;

// A flow mapping of `size` bytes with one-letter keys: the shape that costs
// yaml-cpp the most memory per byte.
std::string flowMapping(std::size_t size) {
  std::string text = "{";
  while (text.size() + 3 < size) text += "a,";
  return text + "a}";
}

// A long scalar under an anchor in `first`, then `count` lines of `line`
// that name it again ("*v" in it).
std::string repeated(const std::string& first, int count, const std::string& line) {
  std::string text = first;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

class InputSizeTest : public BlackBoxTest {
protected:
  // Runs the built program `name` in work/ and takes its peak resident memory.
  [[nodiscard]] Finished Measure(std::string_view name, const std::vector<std::string>& args) const {
    return Finish(*StartInBackground(name, args, Options(), "run"), "run");
  }
};

// Start-up loads ./registry.yaml for every command; too large a file is
// refused before it is parsed, one within the bound costs what its shape
// costs, and aliases cannot multiply it.
TEST_F(InputSizeTest, ConfigurationFilesCostWhatTheyHold) {
  std::string blocks = "registries:\n";
  for (int i = 0; blocks.size() < 14700000; ++i) {
    blocks += "  r" + std::to_string(i) + ":\n    base_url: registry.example.org\n    namespace: ns\n";
  }
  const std::string tooLarge = "failed to read config file ./registry.yaml: read ./registry.yaml: file is larger than "
                               "256 KiB";
  struct Row {
    const char* name;
    std::string text;
    std::string cause; // of the start-up warning
  } rows[] = {
      {"14.7 MB of registries", blocks, tooLarge},
      {"a flow mapping of 2 MiB", flowMapping(std::size_t{2} << 20), tooLarge},
      // Parsed whole: it lacks only the fields validation asks for.
      {"the largest flow mapping read", flowMapping(std::size_t{256} << 10),
       "invalid configuration: active_registry is required"},
      // 3,000 copies of a 100 KB option.
      {"one long value named again and again",
       repeated("build:\n  default_kernel_options:\n  - &v " + std::string(100000, 'x') + "\n", 3000, "  - *v\n"),
       "failed to parse config file ./registry.yaml: line 13, column 5: aliases expand the document beyond 1 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(dir_ / "work/registry.yaml", row.text);
    for (const char* program : {"tessellon", "tessellon-minimal"}) {
      SCOPED_TRACE(program);
      const Finished run = Measure(program, {"version"});
      EXPECT_EQ(run.status, 0) << run.err;
      // The full program loads it silently at start-up.
      if (std::string_view(program) == "tessellon-minimal") {
        EXPECT_EQ(Normalize(run.err),
                  "LOG Warning: Could not load configuration: " + row.cause + "\nLOG Using default settings...\n");
      }
      if (!kSanitized) {
        EXPECT_LT(run.peakResidentKiB, kPeakKiB) << "KiB resident";
      }
    }
  }
}

// A definitions file that names one list a thousand times, or repeats one
// long name through aliases, gives no list at all: the build falls back to
// the default list, whose names alone reach apt-cache.
TEST_F(InputSizeTest, DefinitionsGiveNoMoreThanTheySpellOut) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  const auto names = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i > 0 ? ", " : "") + std::string("p") + std::to_string(i);
    return list;
  };
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      // 16 KB that made a manifest of a million names.
      {"one list named for qcow2 a thousand times",
       repeated("base: &a {packages: [" + names(1000) + "]}\n", 1000, "qcow2: *a\n")},
      // Far within what aliases may add up to: only the repeated key refuses it.
      {"one list named for qcow2 ten times", repeated("base: &a {packages: [" + names(10) + "]}\n", 10, "qcow2: *a\n")},
      {"one long name repeated",
       repeated("qcow2:\n  name: &v " + std::string(100000, 'x') + "\n  packages:\n", 3000, "  - *v\n")},
      {"the largest flow mapping read", flowMapping(std::size_t{256} << 10)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "bin/calls");
    WriteFile(dir_ / "defs/debian-trixie.yaml", row.text);
    const Finished run = Measure("tessellon-minimal", BuildArgs({"--distro-def-path", dir_ / "defs"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Normalize(run.err), std::string(kStartupWarnings) + kDefaultsWarning);
    const std::string calls = ReadFile(dir_ / "bin/calls");
    EXPECT_EQ(calls.substr(0, calls.find('\n')),
              "[depends][--no-recommends][--no-suggests][base-files][systemd][linux-image-amd64]");
    if (!kSanitized) {
      EXPECT_LT(run.peakResidentKiB, kPeakKiB) << "KiB resident";
    }
  }
}

} // namespace
} // namespace tessellon::testing
