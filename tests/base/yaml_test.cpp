// The YAML decoding helpers and their bounds.

#include "base/paths.h"
#include "base/yaml.h"

#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace tessellon::yaml {
namespace {

// Whatever a decoder or yaml-cpp throws, but a failed allocation, comes back
// as an error value.
TEST(YamlTest, NothingThrownLeavesDecodeDocument) {
  struct Row {
    const char* name;
    std::string text;
    std::function<Error(const YAML::Node&)> decode;
    const char* error;
  } rows[] = {
      {"a syntax error", "a: [b\n", nullptr, "line 2, column 1: end of sequence flow not found"},
      // yaml-cpp refuses deep nesting instead of recursing without end.
      {"deep nesting", std::string(10000, '['), nullptr, "line 1, column 1: bad file"},
      {"a yaml-cpp error without a position", "a: b\n",
       [](const YAML::Node&) -> Error { throw YAML::Exception(YAML::Mark::null_mark(), "no position"); },
       "no position"},
      {"a conversion of the wrong kind", "a: [b]\n",
       [](const YAML::Node& root) -> Error {
         (void)root["a"].as<int>();
         return {};
       },
       "line 1, column 4: bad conversion"},
      {"an out-of-range conversion", "a: b\n", [](const YAML::Node&) -> Error { throw std::out_of_range("stoi"); },
       "stoi"},
      {"something that is no exception class", "a: b\n", [](const YAML::Node&) -> Error { throw 42; },
       "unknown exception"},
      {"the decoder's own error", "a: b\n", [](const YAML::Node&) { return NewError("refused"); }, "refused"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.decode) row.decode = [](const YAML::Node&) { return Error(); };
    EXPECT_EQ(DecodeDocument(row.text, row.decode).Message(), row.error);
  }
  EXPECT_FALSE(DecodeDocument("a: b\n", [](const YAML::Node&) { return Error(); }));
}

// A document whose aliases would stand for more than the bound is refused
// before it is built, at the node that crosses it; aliases within the bound,
// and documents large without them, are accepted.
TEST(YamlTest, AliasesExpandADocumentOnlyWithinTheBound) {
  const std::string scalar(100000, 'x');
  const auto aliases = [](int count, const std::string& alias) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "  - " + alias + "\n";
    return text;
  };
  // Each level is ten aliases to the one below, so level 5 alone would stand
  // for two million nodes: its fourth alias crosses the bound.
  std::string laughs = "l0: &l0 [a, a, a, a, a, a, a, a, a, a]\n";
  for (int level = 1; level <= 5; ++level) {
    const std::string below = "*l" + std::to_string(level - 1);
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) laughs += (i > 0 ? ", " : "") + below;
    laughs += "]\n";
  }
  // A document of exactly the bound: the mapping (1), the keys "s" and "l"
  // (2 each), the sequence (1) and ten copies of the scalar, one written and
  // nine through aliases, each 1 + its length: 6 + 10 * 104,857 = 1 MiB.
  const std::string atBound(static_cast<std::size_t>((kMaxExpandedSize - 6) / 10 - 1), 'x');
  struct Row {
    const char* name;
    std::string text;
    const char* error; // empty: accepted
  } rows[] = {
      {"exactly the bound", "s: &s " + atBound + "\nl:\n" + aliases(9, "*s"), ""},
      // One byte more in a key: the last alias crosses.
      {"one past the bound", "s: &s " + atBound + "\nll:\n" + aliases(9, "*s"),
       "line 11, column 5: aliases expand the document beyond 1 MiB"},
      {"nested aliases", laughs, "line 6, column 25: aliases expand the document beyond 1 MiB"},
      // Each alias costs the 100,001 of the scalar: the tenth one crosses.
      {"a long scalar repeated", "s: &s " + scalar + "\nl:\n" + aliases(12, "*s"),
       "line 12, column 5: aliases expand the document beyond 1 MiB"},
      {"a long scalar repeated within the bound", "s: &s " + scalar + "\nl:\n" + aliases(9, "*s"), ""},
      {"a collection holding an alias to itself", "a: &a [*a, *a]\n", ""},
      // The alias names the latest node of its anchor.
      {"a redefined anchor", "a: &s " + scalar + "\nb: &s short\nl:\n" + aliases(20, "*s"), ""},
      {"a large document without aliases", "l: [" + std::string(200000, 'a') + ", " + scalar + "]\n", ""},
      // Only the first document is decoded, so only its aliases count.
      {"aliases of a later document", "a: b\n---\ns: &s " + scalar + "\nl:\n" + aliases(12, "*s"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool decoded = false;
    const Error err = DecodeDocument(row.text, [&decoded](const YAML::Node&) {
      decoded = true;
      return Error();
    });
    EXPECT_EQ(err.Message(), row.error);
    EXPECT_EQ(decoded, std::string_view(row.error).empty());
  }
}

TEST(YamlTest, ReadDocumentTakesFilesUpToItsBound) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "at-bound.yaml", std::string(kMaxFileSize, '#'));
  testing::WriteFile(dir / "over-bound.yaml", std::string(kMaxFileSize + 1, '#'));
  const Result<std::string> atBound = ReadDocument(dir / "at-bound.yaml");
  ASSERT_TRUE(atBound.ok()) << atBound.error().Message();
  EXPECT_EQ(atBound->size(), kMaxFileSize);
  EXPECT_EQ(ReadDocument(dir / "over-bound.yaml").error().Message(),
            "read " + (dir / "over-bound.yaml") + ": file is larger than 256 KiB");
}

// Only a regular file is read: whatever else stands at the name is refused
// before a byte is read, so that no writer can keep the reader waiting.
TEST(YamlTest, ReadDocumentRefusesAllButRegularFiles) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "regular.yaml", "a: b\n");
  const std::string fifo = dir / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo.yaml", (dir / "fifo-link.yaml").c_str()), 0);
  ASSERT_EQ(::symlink("regular.yaml", (dir / "link.yaml").c_str()), 0);
  // What a writer that has come and gone left in the FIFO, held by a reader:
  // read, it would decode.
  const Fd holder(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder.Valid());
  {
    const Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.Valid());
    ASSERT_EQ(::write(writer.Get(), "a: b\n", 5), 5);
  }
  struct Row {
    const char* name;
    std::string path;
    std::string result; // the content, or the error's message
    bool ok;
  } rows[] = {
      {"regular file", dir / "regular.yaml", "a: b\n", true},
      {"link to a regular file", dir / "link.yaml", "a: b\n", true},
      {"FIFO", fifo, "open " + fifo + ": not a regular file", false},
      {"link to a FIFO", dir / "fifo-link.yaml", "open " + (dir / "fifo-link.yaml") + ": not a regular file", false},
      {"device", "/dev/zero", "open /dev/zero: not a regular file", false},
      {"directory", dir.Path(), "read " + dir.Path() + ": is a directory", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result<std::string> read = ReadDocument(row.path);
    ASSERT_EQ(read.ok(), row.ok);
    EXPECT_EQ(read.ok() ? *read : read.error().Message(), row.result);
  }
}

TEST(YamlTest, DuplicateKeyNamesTheLaterKey) {
  const Error err = DecodeDocument("a: 1\nb: 2\n  \na: 3\n", [](const YAML::Node& root) {
    const auto later = std::next(root.begin(), 2);
    return DuplicateKey(later->first, later->first.Scalar());
  });
  EXPECT_EQ(err.Message(), R"(line 4, column 1: duplicate key "a")");
}

// Running out of memory is no error of the document: it goes on to the
// program's entry point, which reports it and ends the run.
TEST(YamlTest, FailedAllocationLeavesDecodeDocumentAsThrown) {
  EXPECT_THROW((void)DecodeDocument("a: b\n", [](const YAML::Node&) -> Error { throw std::bad_alloc(); }),
               std::bad_alloc);
}

} // namespace
} // namespace tessellon::yaml
