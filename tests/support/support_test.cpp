// The environment guard that many suites lean on: a value it fails to put
// back would leak into every later test of the executable unnoticed.

#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tessellon::testing {
namespace {

constexpr const char* kName = "TESSELLON_SCOPED_ENV_TEST";

std::optional<std::string> Current() {
  const char* value = std::getenv(kName);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Establish(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(kName, value->c_str(), 1);
  } else {
    ::unsetenv(kName);
  }
}

TEST(ScopedEnvTest, PutsBackWhatItFound) {
  struct Row {
    const char* name;
    std::optional<std::string> before;
  };
  const Row rows[] = {
      {"absent", std::nullopt},
      {"set", "outer"},
      // Set but empty is not the same as absent (HOME="" and no HOME differ).
      {"empty", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Establish(row.before);
    {
      const ScopedEnv remembered(kName);
      EXPECT_EQ(Current(), row.before);
      remembered.Set("changed");
      EXPECT_EQ(Current(), "changed");
    }
    EXPECT_EQ(Current(), row.before);
    {
      const ScopedEnv guard(kName, "inner");
      EXPECT_EQ(Current(), "inner");
      guard.Unset();
      EXPECT_EQ(Current(), std::nullopt);
      // A guard inside another puts back what stood before it.
      {
        const ScopedEnv nested(kName, "nested");
        EXPECT_EQ(Current(), "nested");
      }
      EXPECT_EQ(Current(), std::nullopt);
    }
    EXPECT_EQ(Current(), row.before);
  }
  ::unsetenv(kName);
}

} // namespace
} // namespace tessellon::testing
