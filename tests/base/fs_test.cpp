/*
 * Exercises the path helpers on plain strings and the file helpers on real files, directories,
 * links, FIFOs and devices. The tests that need files each work in a TempDir of their own.
 * Unqualified WriteFile and ReadFile are the functions under test, while the versions in testing::
 * prepare and inspect files independently of them. An Error converts to true when it holds a
 * failure, so EXPECT_FALSE around a call means that it succeeded. Failures are compared by their
 * full text: operation, path, then reason.
 */
#include "base/fs.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace tessellon {
namespace {

// Cleaning works on the text alone, so none of these paths has to exist. In "a/./b/../c" the "."
// is dropped and ".." cancels "b", leaving "a/c". A ".." above the root vanishes, but a leading
// ".." in a relative path has nothing to cancel and must stay.
TEST(FsTest, CleanAndJoinPaths) {
  struct Row {
    const char* input;
    const char* expected;
  } rows[] = {
      {"", "."},
      {"/aptcache//", "/aptcache"},
      {"a/./b/../c", "a/c"},
      {"/..", "/"},
      {"../x", "../x"},
      {"./output", "output"},
      {"/tmp/container-root/.", "/tmp/container-root"},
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
  // Trailing slashes are dropped before the last element is taken; otherwise the result here would
  // be empty.
  EXPECT_EQ(BaseName("example/image/"), "image");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName("image"), "image");
}

TEST(FsTest, MkdirAllCreatesParentsAndReportsTheFailingDirectory) {
  testing::TempDir dir;
  EXPECT_FALSE(MkdirAll(dir / "a/b/c"));
  EXPECT_TRUE(testing::Exists(dir / "a/b/c"));
  // Directories that already exist count as success, so callers may repeat the call.
  EXPECT_FALSE(MkdirAll(dir / "a/b/c"));

  testing::WriteFile(dir / "file", "x");
  // Existing is not enough: a regular file at the name is still an error.
  EXPECT_EQ(MkdirAll(dir / "file").Message(), "mkdir " + (dir / "file") + ": not a directory");
  // The parent is the element that cannot be made.
  EXPECT_EQ(MkdirAll(dir / "file/sub").Message(), "mkdir " + (dir / "file") + ": not a directory");
}

TEST(FsTest, WriteFileTruncatesAndKeepsPermissions) {
  testing::TempDir dir;
  const std::string path = dir / "f";
  ASSERT_FALSE(WriteFile(path, "long content"));
  ::chmod(path.c_str(), 0600);
  // Must be shorter than the first content. Without truncation the old tail would survive and the
  // file would read "shortcontent".
  ASSERT_FALSE(WriteFile(path, "short"));
  EXPECT_EQ(testing::ReadFile(path), "short");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits from st_mode. Mode 0600 was set after creation, so a
  // rewrite that applied a default mode again would show here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever stands at the name of a file the program writes, only a regular
// file is written: a link is not followed, a FIFO is not waited for.
TEST(FsTest, WriteFileRefusesLinksAndAnythingButARegularFile) {
  testing::TempDir dir;
  testing::WriteFile(dir / "target", "keep");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  // The target is left absent on purpose: following this link with O_CREAT would create it, which
  // the Exists check at the end would notice.
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  // Nobody reads this FIFO. A blocking open for writing would hang the test, and a non-blocking
  // one fails with ENXIO, yet the expected message is the same as for the FIFO that can be opened.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "read-fifo").c_str(), 0644), 0);
  // O_NONBLOCK lets the read end open with no writer present. It has to stay open through the
  // loop, so that opening the other end for writing can succeed.
  const Fd reader(::open((dir / "read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.Valid());
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } rows[] = {
      {"link to a file", dir / "link", "open " + (dir / "link") + ": too many levels of symbolic links"},
      {"dangling link", dir / "dangling", "open " + (dir / "dangling") + ": too many levels of symbolic links"},
      {"FIFO without a reader", dir / "fifo", "open " + (dir / "fifo") + ": not a regular file"},
      // Opening succeeds here; the type check refuses it before any write.
      {"FIFO with a reader", dir / "read-fifo", "open " + (dir / "read-fifo") + ": not a regular file"},
      {"device", "/dev/null", "open /dev/null: not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WriteFile(row.path, "x").Message(), row.message);
  }
  EXPECT_EQ(testing::ReadFile(dir / "target"), "keep");
  EXPECT_FALSE(testing::Exists(dir / "missing"));
  char byte = 0;
  // With no writer left and nothing stored, read returns 0. A byte let through before the refusal
  // would make it 1.
  EXPECT_EQ(::read(reader.Get(), &byte, 1), 0);
}

// A file size limit makes a write stop part-way, as a full disk does.
class FileSizeLimit {
public:
  // Only the soft limit is lowered. The hard limit keeps its old value, so the destructor can
  // raise the soft one again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, write fails with EFBIG instead and the test can see the error.
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  // Limit and signal handler belong to the whole process, so both are put back before other code
  // writes files.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the saved settings a second time, possibly while another limit is in
  // force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  struct rlimit saved_ {};
  sighandler_t oldHandler_ = SIG_DFL;
};

TEST(FsTest, WriteFailingPartWayRemovesTheFileWhenAsked) {
  testing::TempDir dir;
  const struct {
    const char* name;
    OnFailure onFailure;
    bool remains;
  } rows[] = {
      {"kept", OnFailure::kKeep, true},
      {"removed", OnFailure::kRemove, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir / row.name;
    testing::WriteFile(path, "old content");
    // Declared outside the block so that the result outlives the limit, which is lifted before the
    // checks below run.
    Error err;
    {
      // Of the 4096 bytes, the first 1000 fit and the rest fail with EFBIG. That is why a kept
      // file holds exactly 1000 'x' and none of the old content.
      const FileSizeLimit limit(1000);
      err = WriteFile(path, std::string(4096, 'x'), 0644, row.onFailure);
    }
    EXPECT_EQ(err.Message(), "write " + path + ": file too large");
    EXPECT_EQ(testing::Exists(path), row.remains);
    if (row.remains) {
      EXPECT_EQ(testing::ReadFile(path), std::string(1000, 'x'));
    }
  }
}

TEST(FsTest, ReadFileErrors) {
  testing::TempDir dir;
  EXPECT_EQ(ReadFile(dir / "missing").error().Message(), "open " + (dir / "missing") + ": no such file or directory");
  // A directory can be opened for reading; it is the read that fails, so the message starts with
  // "read" and not "open".
  EXPECT_EQ(ReadFile(dir.path()).error().Message(), "read " + dir.path() + ": is a directory");
}

TEST(FsTest, ReadFileStopsAtTheSizeBound) {
  testing::TempDir dir;
  // The bound is inclusive: exactly kMaxReadSize bytes are accepted, one more is refused.
  testing::WriteFile(dir / "at-bound", std::string(kMaxReadSize, '#'));
  testing::WriteFile(dir / "over-bound", std::string(kMaxReadSize + 1, '#'));
  Result<std::string> atBound = ReadFile(dir / "at-bound");
  ASSERT_TRUE(atBound.ok()) << atBound.error().Message();
  EXPECT_EQ(atBound->size(), kMaxReadSize);
  // /dev/zero has no end and reports no useful size, so this row passes only if the bound is
  // applied to the bytes actually read.
  for (const std::string& path : {dir / "over-bound", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile(path).error().Message(), "read " + path + ": file is larger than 16 MiB");
  }
}

TEST(FsTest, ReadFileTakesWhatAFifoHoldsWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // No process has the FIFO open for writing. A blocking open would wait here; the expected result
  // is success with empty content.
  Result<std::string> none = ReadFile(fifo);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(*none, "");

  // A writer that has come and gone: the held reader keeps its bytes in the FIFO.
  const Fd holder(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder.Valid());
  {
    // The holder is already open, so this blocking open returns at once. Leaving the block closes
    // the writer, which gives ReadFile an end of file after the 19 bytes.
    const Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.Valid());
    ASSERT_EQ(::write(writer.Get(), "active_registry: x\n", 19), 19);
  }
  Result<std::string> written = ReadFile(fifo);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(*written, "active_registry: x\n");
}

} // namespace
} // namespace tessellon
