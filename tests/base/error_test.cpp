// Error values and Result.

#include "base/error.h"
#include "base/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessellon {
namespace {

TEST(ErrorTest, WrapChainsMessagesAndKeepsTheCause) {
  const Error inner = NewPathError("mkdir", "/aptcache", EACCES);
  const Error outer = Wrap(Wrap(inner, "cannot create cache directory /aptcache"), "cannot create solver");
  // Each Wrap puts its text and ": " in front, so the message reads from the outermost error down
  // to the cause.
  EXPECT_EQ(outer.Message(),
            "cannot create solver: cannot create cache directory /aptcache: mkdir /aptcache: permission denied");
  // As sees only the outermost error, a wrapper here; Find goes down the causes to the PathError.
  EXPECT_EQ(outer.As<PathError>(), nullptr);
  ASSERT_NE(outer.Find<PathError>(), nullptr);
  EXPECT_EQ(outer.Find<PathError>()->Errno(), EACCES);
  // Two wraps, so two steps of Cause lead back to the inner error.
  EXPECT_EQ(outer.Cause().Cause().Message(), inner.Message());
}

TEST(ErrorTest, PathErrorWithoutAPathNamesOnlyTheCall) {
  EXPECT_EQ(NewPathError("pipe", "", EMFILE).Message(), "pipe: too many open files");
  EXPECT_EQ(NewPathError("open", "x", EMFILE).Message(), "open x: too many open files");
}

TEST(ErrorTest, NotExistIsFoundThroughWrappers) {
  EXPECT_TRUE(IsNotExist(Wrap(NewPathError("open", "x", ENOENT), "cannot read")));
  EXPECT_FALSE(IsNotExist(NewPathError("open", "x", EACCES)));
  // The text matches ENOENT's, but no errno stands behind it: the wording alone does not count.
  EXPECT_FALSE(IsNotExist(NewError("no such file or directory")));
}

TEST(ResultTest, HoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = NewError("boom");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  // A good result still answers error(), with an Error that tests false.
  EXPECT_FALSE(good.error());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "boom");
}

} // namespace
} // namespace tessellon
