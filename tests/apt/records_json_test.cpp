/*
 * Compares the exact JSON text of resolution results, with optional fields filled and empty.
 */
#include "apt/records_json.h"

#include <gtest/gtest.h>

namespace tessellon::apt {
namespace {

TEST(RecordsJsonTest, EmptyOptionalFieldsAreLeftOut) {
  DepsolveResult result;
  result.Packages = {{"bash", "5.2.37-2", "amd64"}, {"gawk", "", ""}};
  result.Repos = {{"http://a/debian", {"trixie", "main"}, "arm64", 500}, {"http://b/debian", {}, "", 0}};
  // Keys are expected in alphabetical order because nlohmann::json sorts them by default.
  EXPECT_EQ(nlohmann::json(result).dump(),
            R"({"packages":[{"arch":"amd64","name":"bash","version":"5.2.37-2"},{"name":"gawk"}],)"
            R"("repos":[{"arch":"arm64","baseurl":"http://a/debian","components":["trixie","main"],"priority":500},)"
            R"({"baseurl":"http://b/debian"}]})");
  EXPECT_EQ(nlohmann::json(DepsolveResult{}).dump(), R"({"packages":[],"repos":[]})");
  // Only a zero priority is left out, so -1 appears, and baseurl stays even when empty.
  EXPECT_EQ(nlohmann::json(RepoConfig{"", {}, "", -1}).dump(), R"({"baseurl":"","priority":-1})");
}

} // namespace
} // namespace tessellon::apt
