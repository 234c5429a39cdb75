// The path helpers: path forms, directory creation and bounded reads.

#include "base/paths.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace tessellon {
namespace {

// Checks the lexical helpers CleanPath, JoinPath and BaseName on plain strings, then runs MkdirAll
// and ReadFile against real files, links and FIFOs. The tests that touch the file system build
// what they need in a temporary directory of their own, so no state passes between tests. Failures
// are compared as whole messages, mostly an operation, the path and a reason, so a change of
// wording in the helpers shows up here.
TEST(PathsTest, CleanAndJoinPaths) {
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
    // The cleaning works on the text alone. In "a/./b/../c" the dot is dropped and ".." takes "b"
    // away, leaving "a/c". At the root ".." has nothing to remove and vanishes, while in "../x" it
    // must stay, since the parent is unknown.
    EXPECT_EQ(CleanPath(row.input), row.expected);
  }
  // The slash that ends the first part and the one the join adds become a single separator.
  EXPECT_EQ(JoinPath("/aptcache/", "apt.conf"), "/aptcache/apt.conf");
  EXPECT_EQ(JoinPath("cache", "sources.list"), "cache/sources.list");
}

TEST(PathsTest, BaseNameTakesTheLastElement) {
  // Only slashes split elements; the colon and what follows it belong to the name.
  EXPECT_EQ(BaseName("example/trixie-image:1.0"), "trixie-image:1.0");
  EXPECT_EQ(BaseName("example/image/"), "image");
  // An empty path gives ".", as CleanPath does, and a path of nothing but slashes gives "/", so
  // the result is not empty in either case.
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName("image"), "image");
}

TEST(PathsTest, MkdirAllCreatesParentsAndReportsTheFailingDirectory) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", "x");
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  // A relative target counts from the directory that holds the link, and the message shows it
  // joined and cleaned: "./missing//deeper" is reported as missing/deeper below the test
  // directory.
  ASSERT_EQ(::symlink("./missing//deeper", (dir / "relative").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    std::string message; // empty: made
  } rows[] = {
      {"parents", dir / "a/b/c", ""},
      {"existing", dir / "a/b/c", ""},
      {"trailing slashes", dir / "slashes//", ""},
      // The last element names the directory made just before it.
      {"dot at the end", dir / "fresh/.", ""},
      {"dot-dot at the end", dir / "other/sub/..", ""},
      {"through a link to a directory", dir / "link/below", ""},
      {"a file", dir / "file", "mkdir " + (dir / "file") + ": not a directory"},
      // The parent is the element that cannot be made.
      {"below a file", dir / "file/sub/deeper", "mkdir " + (dir / "file") + ": not a directory"},
      // Named as the link it is, not as a file that exists.
      {"a dangling link", dir / "dangling",
       "mkdir " + (dir / "dangling") + ": symbolic link to the missing directory " + (dir / "nowhere")},
      {"below a dangling link", dir / "dangling/sub",
       "mkdir " + (dir / "dangling") + ": symbolic link to the missing directory " + (dir / "nowhere")},
      {"a dangling relative link", dir / "relative",
       "mkdir " + (dir / "relative") + ": symbolic link to the missing directory " + (dir / "missing/deeper")},
  };
  // The rows share one directory and run in order: "existing" passes through the already-made case
  // only because "parents" created a/b/c before it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Success has an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(MkdirAll(row.path).Message(), row.message);
    if (row.message.empty()) {
      struct stat st {};
      EXPECT_EQ(::stat(row.path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
  // The path other/sub/.. leads back to "other", which existed beforehand, so the stat in the loop
  // cannot tell whether "sub" was made. This can.
  EXPECT_TRUE(testing::Exists(dir / "other/sub"));
}

// Far more elements than the system takes in one path: one error, no
// recursion per element.
TEST(PathsTest, MkdirAllRefusesAPathTooLongAtOnce) {
  testing::TempDir dir;
  std::string deep = dir.Path();
  // Each round adds two bytes, 60000 in all, far above Linux's limit of 4096 for one path.
  for (int i = 0; i < 30000; ++i) deep += "/a";
  EXPECT_EQ(MkdirAll(deep).Message(), "mkdir " + deep + ": file name too long");
  // The refusal has to come before any creation, so not even the first element may be left behind.
  EXPECT_FALSE(testing::Exists(dir / "a"));
}

// Builds started together make the same cache directory at the same moment:
// whoever loses the race to make an element finds it made.
TEST(PathsTest, MkdirAllAcceptsDirectoriesMadeAtTheSameMoment) {
  testing::TempDir dir;
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // The round number gives a fresh top directory, so every element is missing again when the
    // threads start.
    const std::string path = dir / (std::to_string(round) + "/a/b/c/d/e/f/g/h");
    std::latch start(kThreads);
    std::vector<std::string> messages(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop goes on changing it; the rest may be held
      // by reference, since the threads are joined before it goes out of scope.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed.
        messages[static_cast<std::size_t>(i)] = MkdirAll(path).Message();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& message : messages) EXPECT_EQ(message, "") << "round " << round;
  }
}

TEST(PathsTest, ReadFileErrors) {
  testing::TempDir dir;
  EXPECT_EQ(ReadFile(dir / "missing").error().Message(), "open " + (dir / "missing") + ": no such file or directory");
  // A directory can be opened for reading, so the failure comes from the read and the message
  // begins with that word.
  EXPECT_EQ(ReadFile(dir.Path()).error().Message(), "read " + dir.Path() + ": is a directory");
}

TEST(PathsTest, ReadFileStopsAtTheSizeBound) {
  testing::TempDir dir;
  testing::WriteFile(dir / "at-bound", std::string(kMaxReadSize, '#'));
  testing::WriteFile(dir / "over-bound", std::string(kMaxReadSize + 1, '#'));
  Result<std::string> atBound = ReadFile(dir / "at-bound");
  ASSERT_TRUE(atBound.ok()) << atBound.error().Message();
  EXPECT_EQ(atBound->size(), kMaxReadSize);
  // /dev/zero has no end and reports no useful size, so this row passes only if the bytes are
  // counted while reading.
  for (const std::string& path : {dir / "over-bound", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile(path).error().Message(), "read " + path + ": file is larger than 16 MiB");
  }
}

TEST(PathsTest, ReadFileTakesWhatAFifoHoldsWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A blocking open would wait here for a writer; a FIFO without one must read as empty, not as an
  // error.
  Result<std::string> none = ReadFile(fifo);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(*none, "");

  // A writer that has come and gone: the held reader keeps its bytes in the FIFO.
  const Fd holder(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder.Valid());
  {
    // This blocking open returns at once because the holder already has the reading end open.
    const Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.Valid());
    ASSERT_EQ(::write(writer.Get(), "active_registry: x\n", 19), 19);
  }
  // The writer is closed by now, so the read meets the 19 bytes and then the end of the file.
  Result<std::string> written = ReadFile(fifo);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(*written, "active_registry: x\n");
}

} // namespace
} // namespace tessellon
