#include "base/fs.h"

#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessellon {
namespace {

TEST(FsTest, CleanAndJoinPaths) {
  struct Row {
    const char* input;
    const char* expected;
  } rows[] = {
      {"", "."},          {"/aptcache//", "/aptcache"}, {"a/./b/../c", "a/c"}, {"/..", "/"},
      {"../x", "../x"},   {"./output", "output"},       {"/tmp/container-root/.", "/tmp/container-root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(CleanPath(row.input), row.expected);
  }
  EXPECT_EQ(JoinPath("/aptcache/", "apt.conf"), "/aptcache/apt.conf");
  EXPECT_EQ(JoinPath("cache", "sources.list"), "cache/sources.list");
}

TEST(FsTest, BaseNameTakesTheLastElement) {
  EXPECT_EQ(BaseName("example/trixie-image:1.0"), "trixie-image:1.0");
  EXPECT_EQ(BaseName("example/image/"), "image");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName("image"), "image");
}

TEST(FsTest, MkdirAllCreatesParentsAndReportsTheFailingDirectory) {
  testing::TempDir dir;
  EXPECT_FALSE(MkdirAll(dir / "a/b/c"));
  EXPECT_TRUE(testing::Exists(dir / "a/b/c"));
  EXPECT_FALSE(MkdirAll(dir / "a/b/c"));

  testing::WriteFile(dir / "file", "x");
  EXPECT_EQ(MkdirAll(dir / "file").Message(), "mkdir " + (dir / "file") + ": not a directory");
  // The parent is the element that cannot be made.
  EXPECT_EQ(MkdirAll(dir / "file/sub").Message(), "mkdir " + (dir / "file") + ": not a directory");
}

TEST(FsTest, WriteFileTruncatesAndKeepsPermissions) {
  testing::TempDir dir;
  const std::string path = dir / "f";
  ASSERT_FALSE(WriteFile(path, "long content"));
  ::chmod(path.c_str(), 0600);
  ASSERT_FALSE(WriteFile(path, "short"));
  EXPECT_EQ(testing::ReadFile(path), "short");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FsTest, WriteFileWithoutFollowingRefusesASymlink) {
  testing::TempDir dir;
  testing::WriteFile(dir / "target", "keep");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  const Error err = WriteFile(dir / "link", "x", 0644, FollowLinks::kNo);
  EXPECT_EQ(err.Message(), "open " + (dir / "link") + ": too many levels of symbolic links");
  EXPECT_EQ(testing::ReadFile(dir / "target"), "keep");
}

TEST(FsTest, ReadFileErrors) {
  testing::TempDir dir;
  EXPECT_EQ(ReadFile(dir / "missing").error().Message(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_EQ(ReadFile(dir.path()).error().Message(), "read " + dir.path() + ": is a directory");
}

} // namespace
} // namespace tessellon
