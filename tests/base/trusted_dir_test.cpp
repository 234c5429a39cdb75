// The trusted directory walk and the trusted file test, on a small world of
// this user's, root's and another user's directories and links.
#include "base/trusted_dir.h"

#include "support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon {
namespace {

// Another user, for the rows that give files away (root only).
constexpr unsigned kOther = 65534;

// A world in a temporary directory of this user's (0700): "own", a directory
// of this user's; "shared", a sticky directory every user may write, as
// /tmp; "other", another user's directory; "group", one its group may
// write; links "ownlink" (this user's, to own) and "theirlink" (another
// user's, to own); "dangling", a link to nothing; "file", a regular file.
class TrustedDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    oldMask_ = ::umask(0);
    MakeDir("own", 0755);
    MakeDir("shared", 01777);
    MakeDir("group", 0775);
    MakeDir("open", 0777);
    Link("own", "ownlink");
    Link("nowhere", "dangling");
    Link("ownlink", "chain");
    Link("../own", "group/link");
    Link("loop", "loop");
    testing::WriteFile(dir_ / "file", "x");
    // Root of a user namespace cannot give files to users it has no name for.
    canGive_ = ::geteuid() == 0 && ::lchown((dir_ / "file").c_str(), kOther, kOther) == 0 &&
               ::lchown((dir_ / "file").c_str(), 0, 0) == 0;
    if (canGive_) {
      MakeDir("other", 0755);
      Give("other");
      Link("own", "theirlink");
      Give("theirlink");
      MakeDir("shared/theirs", 0755);
      Give("shared/theirs");
      Link("../own", "shared/theirlink");
      Give("shared/theirlink");
      Link("../own", "shared/ownlink");
      MakeDir("own/sub", 0755);
      Link("../theirlink", "own/viatheirs");
    }
  }
  void TearDown() override { ::umask(oldMask_); }

  [[nodiscard]] bool CanGive() const { return canGive_; }
  void MakeDir(const std::string& name, mode_t mode) const {
    ASSERT_EQ(::mkdir((dir_ / name).c_str(), mode), 0) << name;
    ASSERT_EQ(::chmod((dir_ / name).c_str(), mode), 0) << name;
  }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / name).c_str()), 0) << name;
  }
  void Give(const std::string& name) const { ASSERT_EQ(::lchown((dir_ / name).c_str(), kOther, kOther), 0) << name; }

  testing::TempDir dir_;
  mode_t oldMask_ = 0;
  bool canGive_ = false;
};

struct Row {
  const char* name;
  std::string path; // below the test directory
  std::string want; // the error, "D" standing for the test directory; empty: success
  bool needsRoot = false;
};

std::string expand(const std::string& text, const std::string& dir) {
  std::string out;
  for (const char c : text) out += c == 'D' ? dir : std::string(1, c);
  return out;
}

TEST_F(TrustedDirTest, OpensOnlyWhatOnlyThisUserAndRootCouldChange) {
  const Row rows[] = {
      {"own directory", "own", ""},
      {"through this user's link", "ownlink", ""},
      {"through a chain of this user's links", "chain", ""},
      {"the sticky directory itself", "shared", "D/shared may be written by other users (mode 1777)"},
      {"writable by its group", "group", "D/group may be written by other users (mode 0775)"},
      {"writable by all", "open", "D/open may be written by other users (mode 0777)"},
      {"another user's directory", "other", "D/other belongs to another user (uid 65534)", true},
      {"another user's link", "theirlink", "refusing symbolic link D/theirlink of another user (uid 65534)", true},
      {"another user's link on the way", "own/viatheirs",
       "refusing symbolic link D/theirlink of another user (uid 65534)", true},
      {"another user's link in a sticky directory", "shared/theirlink",
       "refusing symbolic link D/shared/theirlink of another user (uid 65534)", true},
      {"this user's link in a sticky directory", "shared/ownlink", "", true},
      {"below another user's directory", "other/x", "D/other belongs to another user (uid 65534)", true},
      {"below a directory its group may write", "group/x", "D/group may be written by other users (mode 0775)"},
      {"another user's directory in a sticky one", "shared/theirs/x",
       "D/shared/theirs belongs to another user (uid 65534)", true},
      {"dangling link", "dangling", "open D/nowhere: no such file or directory"},
      {"link loop", "loop", "open D/loop: too many levels of symbolic links"},
      {"a file", "file", "open D/file: not a directory"},
      {"missing", "missing", "open D/missing: no such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && !CanGive()) continue;
    Result<Fd> fd = OpenTrustedDirectory(dir_ / row.path);
    if (row.want.empty()) {
      ASSERT_TRUE(fd.ok()) << fd.error().Message();
      // The descriptor is the directory the path names.
      struct stat named {};
      struct stat opened {};
      ASSERT_EQ(::stat((dir_ / row.path).c_str(), &named), 0);
      ASSERT_EQ(::fstat(fd->Get(), &opened), 0);
      EXPECT_EQ(named.st_ino, opened.st_ino);
    } else {
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error().Message(), expand(row.want, dir_.Path()));
    }
  }
}

TEST_F(TrustedDirTest, MakesNothingWhereAnotherUserCouldSteerIt) {
  const Row rows[] = {
      {"nested below its own", "own/a/b/c", ""},
      {"through this user's link", "ownlink/mine", ""},
      // Every user may make entries in a sticky directory; its own are safe there.
      {"in the sticky directory", "shared/mine", ""},
      {"an existing directory of another user's", "other", "", true},
      {"through another user's link", "theirlink/made",
       "refusing symbolic link D/theirlink of another user (uid 65534)", true},
      // The new directory is this user's wherever it lands; using it is
      // another matter (see above).
      {"below another user's directory", "other/made", "", true},
      {"below a directory its group may write", "group/made", ""},
      {"through this user's link in a directory its group may write", "group/link/made",
       "D/group may be written by other users (mode 0775)"},
      {"at a dangling link", "dangling", "mkdir D/dangling: symbolic link to the missing directory D/nowhere"},
      {"below a file", "file/made", "mkdir D/file: not a directory"},
      {"too long", std::string(5000, 'a'), "mkdir D/" + std::string(5000, 'a') + ": file name too long"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && !CanGive()) continue;
    const Error err = MakeTrustedDirectory(dir_ / row.path, 0755);
    if (row.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      struct stat st {};
      ASSERT_EQ(::stat((dir_ / row.path).c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(err.Message(), expand(row.want, dir_.Path()));
    }
  }
  // Nothing was made at the targets of the refused links.
  EXPECT_FALSE(testing::Exists(dir_ / "own/made"));
  EXPECT_FALSE(testing::Exists(dir_ / "nowhere"));
  // What was made has the mode asked for.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "own/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(TrustedDirTest, RelativePathsStartAtTheWorkingDirectory) {
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string here = cwd;
  std::free(cwd);
  ASSERT_EQ(::chdir((dir_ / "own").c_str()), 0);
  const Error made = MakeTrustedDirectory("./rel//x/", 0755);
  Result<Fd> opened = OpenTrustedDirectory("rel/x/../x");
  const Result<Fd> refused = OpenTrustedDirectory("../group");
  ASSERT_EQ(::chdir(here.c_str()), 0);
  EXPECT_FALSE(made) << made.Message();
  EXPECT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(testing::Exists(dir_ / "own/rel/x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "../group may be written by other users (mode 0775)");
}

// In a user namespace every user it cannot name shows as the overflow user,
// real root on the way (/, /tmp) as well as another user: that owner may
// hold the directories on the way, never the directory used or its files,
// and no entry of a directory every user may write, such as another user's
// link or directory in /tmp, which its maker could swap after the walk.
TEST_F(TrustedDirTest, InAUserNamespaceTheOverflowOwnerOnlyHoldsTheWay) {
  if (!CanGive()) GTEST_SKIP() << "needs root, to give a directory to another user";
  MakeDir("other/mine", 0755);
  MakeDir("shared/theirs/mine", 0755);
  const testing::ChildRun run = testing::RunInChild([this]() -> testing::ChildRun {
    // Only root keeps its name: "other" and its owner show as the overflow user.
    if (::unshare(CLONE_NEWUSER) != 0) return {2, "unshare: " + std::string(std::strerror(errno))};
    const auto write = [](const char* path, std::string_view text) {
      const Fd fd(::open(path, O_WRONLY | O_CLOEXEC));
      return fd.Valid() && ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", "0 0 1") ||
        !write("/proc/self/gid_map", "0 0 1")) {
      return {2, "cannot map root in a user namespace"};
    }
    std::string out;
    for (const char* path : {"other", "other/mine", "shared/theirlink", "shared/theirs/mine"}) {
      Result<Fd> fd = OpenTrustedDirectory(dir_ / path);
      out += fmt::format("{}: {}\n", path, fd ? "opened" : fd.error().Message());
    }
    const Error made = MakeTrustedDirectory(dir_ / "shared/theirlink/new");
    out += fmt::format("make shared/theirlink/new: {}\n", made ? made.Message() : "made");
    struct stat st {};
    if (::stat((dir_ / "file").c_str(), &st) != 0) return {2, "stat file"};
    st.st_uid = kOther;
    const Error file = CheckTrustedFile(st, "file");
    out += fmt::format("file: {}\n", file ? file.Message() : "trusted");
    return {0, out};
  });
  if (run.status == 2) GTEST_SKIP() << "no user namespace here: " << run.out;
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, expand("other: D/other belongs to another user (uid 65534)\n"
                            "other/mine: opened\n"
                            "shared/theirlink: refusing symbolic link D/shared/theirlink of another user (uid 65534)\n"
                            "shared/theirs/mine: D/shared/theirs belongs to another user (uid 65534)\n"
                            "make shared/theirlink/new: refusing symbolic link D/shared/theirlink of another user "
                            "(uid 65534)\n"
                            "file: file belongs to another user (uid 65534)\n",
                            dir_.Path()));
}

TEST(TrustedFileTest, OnlyASingleRegularFileOfATrustedOwnerThatOthersMayNotWrite) {
  const testing::TempDir dir;
  struct FileRow {
    const char* name;
    std::function<void(struct stat&)> change;
    std::string want; // "P" standing for the path
    bool needsRoot = false;
  };
  const FileRow rows[] = {
      {"plain", [](struct stat&) {}, ""},
      {"read-only", [](struct stat& st) { st.st_mode = S_IFREG | 0400; }, ""},
      {"root's", [](struct stat& st) { st.st_uid = 0; }, ""},
      {"another user's", [](struct stat& st) { st.st_uid = kOther; }, "P belongs to another user (uid 65534)", true},
      {"a second link", [](struct stat& st) { st.st_nlink = 2; }, "P has 2 links"},
      {"group may write", [](struct stat& st) { st.st_mode = S_IFREG | 0664; },
       "P may be written by other users (mode 0664)"},
      {"all may write", [](struct stat& st) { st.st_mode = S_IFREG | 0646; },
       "P may be written by other users (mode 0646)"},
      {"a FIFO", [](struct stat& st) { st.st_mode = S_IFIFO | 0644; }, "P is not a regular file"},
      {"a link", [](struct stat& st) { st.st_mode = S_IFLNK | 0777; }, "P is not a regular file"},
  };
  const std::string path = dir / "file";
  testing::WriteFile(path, "x");
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && TrustedOwner(kOther)) continue;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    st.st_mode = S_IFREG | 0644;
    row.change(st);
    const Error err = CheckTrustedFile(st, path);
    std::string want;
    for (const char c : row.want) want += c == 'P' ? path : std::string(1, c);
    EXPECT_EQ(err ? err.Message() : "", want);
  }
}

} // namespace
} // namespace tessellon
