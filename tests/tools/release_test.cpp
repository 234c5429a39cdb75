// The release number has one source: the package's changelog must name the
// version the programs print.

#include "support.h"
#include "version.h"

#include <gtest/gtest.h>

#include <string>

namespace tessellon {
namespace {

TEST(ReleaseTest, ChangelogNamesTheProjectVersion) {
  const std::string changelog = testing::ReadFile(testing::SourcePath("debian/changelog"));
  const std::string first = changelog.substr(0, changelog.find('\n'));
  EXPECT_EQ(first.substr(0, first.find(')') + 1), "tessellon (" + std::string(kVersion) + ")")
      << "debian/changelog starts with \"" << first << "\"; add an entry for the version in CMakeLists.txt";
}

} // namespace
} // namespace tessellon
