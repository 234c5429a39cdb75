// The package definitions of the architectures other than amd64, as a user
// on a host names them with --distro-def-path: every image type has its set,
// with the architecture's kernel and no amd64 name.

#include "black_box.h"
#include "config/build_values.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

// The names of the last "[depends]..." line of the fake apt-cache's calls,
// after its flags.
std::vector<std::string> dependsNames(const std::string& calls) {
  std::vector<std::string> names;
  const std::size_t start = calls.rfind("[depends]");
  if (start == std::string::npos) return names;
  const std::string line = calls.substr(start, calls.find('\n', start) - start);
  for (std::size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
    const std::string name = line.substr(open + 1, line.find(']', open) - open - 1);
    if (name != "depends" && !name.starts_with("-")) names.push_back(name);
  }
  return names;
}

class ArchDefinitionsTest : public BlackBoxTest {};

TEST_F(ArchDefinitionsTest, EveryImageTypeOfEachArchitectureNamesItsKernelAndNoAmd64Package) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  // Without a listing of its own the fake answers each asked name.
  std::filesystem::remove(dir_ / "bin/depends.out");
  for (const std::string_view arch : config::kArchitectures) {
    if (arch == config::kDefaultArchitecture) continue;
    for (const std::string_view type : config::kImageTypes) {
      SCOPED_TRACE(std::string(arch) + " " + std::string(type));
      std::filesystem::remove(dir_ / "bin/calls");
      const RunResult run =
          RunProgram("tessellon", BuildArgs({"--target-arch", std::string(arch), "--type", std::string(type),
                                             "--distro-def-path", SourcePath("data/defs/" + std::string(arch))}));
      ASSERT_EQ(run.status, 0) << run.err;
      // A type without a set would warn and fall back to amd64's defaults.
      EXPECT_EQ(run.err, "");
      const std::vector<std::string> names = dependsNames(ReadFile(dir_ / "bin/calls"));
      int kernels = 0;
      for (const std::string& name : names) {
        if (name.starts_with("linux-image-")) ++kernels;
        EXPECT_FALSE(name.ends_with("-amd64")) << name;
      }
      EXPECT_EQ(kernels, 1) << ::testing::PrintToString(names);
    }
  }
}

} // namespace
} // namespace tessellon::testing
