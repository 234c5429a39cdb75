// The container root: its name, its place, its APT tree and the directories
// of other users.

#include "container/container.h"

#include "base/log.h"
#include "base/text.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace tessellon::container {
namespace {

// Compared byte for byte with the apt.conf in the container root. It names amd64 even when a
// solver is made for another architecture.
constexpr std::string_view kRootAptConf = "APT::Architecture \"amd64\";\n"
                                          "APT::Get::Assume-Yes \"true\";\n"
                                          "APT::Get::AllowUnauthenticated \"true\";\n";
// The expected sources.list of the container root. Unlike the solver's own list, its lines carry
// no [arch=...] option.
constexpr std::string_view kRootSources = "deb http://ftp.debian.org/debian trixie main\n"
                                          "deb http://security.debian.org/debian-security trixie-security main\n"
                                          "deb http://ftp.debian.org/debian trixie-updates main\n";

bool isDirectory(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link to a directory gives false, as does a missing
  // path. That lets the callers tell a real directory from a planted link.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The target need not exist, which is how the dangling link row is made. A failed ASSERT leaves
// this helper alone, not the test that called it, because it merely returns from the current
// function.
void makeSymlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// mkdir makes one level, so the parent must exist, and it fails if the path is already there. The
// umask still cuts 0755 down; callers that need an exact mode call chmod afterwards.
void makeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The levelled logger captured at debug level, with each line's time left out.
class ContainerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Cuts the line just after the space before "level=", so what is kept starts with "level=debug
    // msg=...". If " level=" were missing, find would give npos, npos + 1 wraps to 0, and the
    // whole line would be kept.
    log::Default().SetSink(
        [this](std::string_view line) { lines_.emplace_back(line.substr(line.find(" level=") + 1)); });
    log::Default().SetThreshold(log::Level::kDebug);
  }
  // The sink holds a pointer to this fixture while the logger outlives it, so the sink must be
  // taken out before the fixture is destroyed.
  void TearDown() override {
    log::Default().SetSink({});
    log::Default().SetThreshold(log::Level::kInfo);
  }
  // Builds the expected form of a captured line, including the quoting of the message and the
  // closing newline, so that tests can compare whole lines.
  static std::string Debug(std::string_view message) { return "level=debug msg=" + Quote(message) + "\n"; }

  [[nodiscard]] PodmanContainer Make(const std::string& ref = "example/image") const {
    Result<PodmanContainer> container = NewAt(base_.Path(), ref);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. The error text is read only when the expectation fails.
    EXPECT_TRUE(container.ok()) << container.error().Message();
    return std::move(container).value();
  }
  // Just spells the path and creates nothing, so a test can also use it to check that
  // container-root was not made.
  [[nodiscard]] std::string Top() const { return base_ / "container-root"; }

  testing::TempDir base_;
  std::vector<std::string> lines_;
};

TEST_F(ContainerTest, RootIsNamedAfterTheLastElementOfTheReference) {
  struct Row {
    const char* ref;
    const char* want; // below <base>/container-root
  };
  // What counts is the text after the last slash, once trailing slashes are dropped:
  // "example:5000/image" loses its port with its first element, while a tag or digest at the end
  // stays. When nothing usable remains, as for "", "example/." and "///", container-root itself is
  // the root.
  const Row rows[] = {
      {"example/trixie-image:1.0", "/trixie-image:1.0"},
      {"trixie-image", "/trixie-image"},
      {"example/image@sha256:0123456789abcdef", "/image@sha256:0123456789abcdef"},
      {"example/image/", "/image"},
      {"example:5000/image", "/image"},
      {"", ""},
      {"example/.", ""},
      {"///", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ref);
    // The rows share one base, so later rows also meet directories left by earlier ones:
    // "example/image/" and "example:5000/image" both lead to container-root/image.
    Result<PodmanContainer> container = NewAt(base_.Path(), row.ref);
    ASSERT_TRUE(container.ok()) << container.error().Message();
    EXPECT_EQ(container->root(), Top() + row.want);
    EXPECT_TRUE(isDirectory(container->root()));
    // InitAPT finds the same root again.
    EXPECT_FALSE(container->InitAPT());
    EXPECT_EQ(testing::ReadFile(container->root() + "/etc/apt/apt.conf"), kRootAptConf);
  }
}

TEST_F(ContainerTest, NewUsesTmpWhateverTmpdirSays) {
  TESSELLON_SKIP_WITHOUT_CONTAINER_ROOT();
  const testing::UniqueImage image;
  // The lambda limits the changed TMPDIR to the call of New. The result is checked after that
  // scope has ended.
  Result<PodmanContainer> container = [&] {
    const testing::ScopedEnv tmpdir("TMPDIR", base_.Path());
    return New(image.Ref());
  }();
  ASSERT_TRUE(container.ok()) << container.error().Message();
  EXPECT_EQ(container->root(), "/tmp/container-root/" + image.Element());
  EXPECT_TRUE(isDirectory(container->root()));
}

TEST_F(ContainerTest, RefusesDotDotAndCreatesNothing) {
  // "example/../" shows that the trailing slash is dropped before the last element is judged. The
  // message still quotes the reference as it was given.
  for (const char* ref : {"example/..", "..", "example/../"}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(NewAt(base_.Path(), ref).error().Message(),
              "cannot create container root: the last element of image reference " + Quote(ref) + " is \"..\"");
  }
  // Not even container-root may exist, so the reference has to be refused before the first mkdir.
  EXPECT_FALSE(testing::Exists(Top()));
}

// Does not list the directory: it looks for the names InitAPT could have left by following a
// planted link, such as apt behind a link at etc, or sources.list.d behind one at etc/apt. A new
// directory in the tree may need its name added here.
bool isEmptyDirectory(const std::string& path) {
  return isDirectory(path) && !testing::Exists(path + "/etc") && !testing::Exists(path + "/apt") &&
         !testing::Exists(path + "/sources.list.d") && !testing::Exists(path + "/var");
}

// Writes `path` in the form the tables use: a fresh directory of this
// user's in `base` (container-root-uidUID and six random characters) becomes
// FRESH, this user's own directory there OWN and container-root TOP.
std::string placed(std::string text, const std::string& base) {
  const std::string top = base + "/container-root";
  const std::string own = top + "-uid" + std::to_string(::geteuid());
  const auto replace = [&text](const std::string& from, std::size_t extra, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size() + extra, to);
    }
  };
  replace(own + "-", 6, "FRESH");
  replace(own, 0, "OWN");
  replace(top, 0, "TOP");
  return text;
}

// The debug lines that say why a place was passed over, in placed form.
std::vector<std::string> passedOver(const std::vector<std::string>& lines, const std::string& base) {
  std::vector<std::string> over;
  for (const std::string& line : lines) {
    if (line.starts_with("level=debug msg=\"Not using")) over.push_back(placed(line, base));
  }
  return over;
}

// Something in the way of the root that anyone could have put there first
// (a file, a link) never stops a build: the root goes to this user's own
// directory beside container-root, container-root-uidUID, which is used
// again by later runs, and when that is in the way too, to a fresh
// directory for the run. No link is followed, and nothing in the way
// changes.
TEST_F(ContainerTest, ARootInTheWayGivesWayToOneOfThisUser) {
  using Prepare = std::function<void(const std::string& top, const std::string& own, const std::string& elsewhere)>;
  struct Row {
    const char* name;
    Prepare prepare;
    std::string ref;
    std::string want;                // the root, in placed form
    std::vector<std::string> passed; // the causes of the places passed over, in order
  };
  const auto line = [](const std::string& root, const std::string& cause) {
    return "level=debug msg=" + Quote("Not using container root " + root + ": " + cause) + "\n";
  };
  const Row rows[] = {
      {"container-root is a file",
       [](const std::string& t, const std::string&, const std::string&) { testing::WriteFile(t, "x"); },
       "example/image",
       "OWN/image",
       {line("TOP/image", "mkdir TOP: not a directory")}},
      {"root is a file",
       [](const std::string& t, const std::string&, const std::string&) { testing::WriteFile(t + "/image", "x"); },
       "example/image",
       "OWN/image",
       {line("TOP/image", "mkdir TOP/image: not a directory")}},
      {"link at container-root",
       [](const std::string& t, const std::string&, const std::string& e) { makeSymlink(e, t); },
       "example/image",
       "OWN/image",
       {line("TOP/image", "TOP is a symbolic link; refusing to follow it")}},
      {"dangling link at container-root",
       [](const std::string& t, const std::string&, const std::string& e) { makeSymlink(e + "/missing", t); },
       "example/image",
       "OWN/image",
       {line("TOP/image", "TOP is a symbolic link; refusing to follow it")}},
      {"link at the root",
       [](const std::string& t, const std::string&, const std::string& e) {
         makeDirectory(t);
         makeSymlink(e, t + "/image");
       },
       "example/image",
       "OWN/image",
       {line("TOP/image", "TOP/image is a symbolic link; refusing to follow it")}},
      {"link at container-root used as the root",
       [](const std::string& t, const std::string&, const std::string& e) { makeSymlink(e, t); },
       "",
       "OWN",
       {line("TOP", "TOP is a symbolic link; refusing to follow it")}},
      {"links at container-root and at this user's own directory",
       [](const std::string& t, const std::string& o, const std::string& e) {
         makeSymlink(e, t);
         makeSymlink(e, o);
       },
       "example/image",
       "FRESH/image",
       {line("TOP/image", "TOP is a symbolic link; refusing to follow it"),
        line("OWN/image", "OWN is a symbolic link; refusing to follow it")}},
      {"files at the root in both",
       [](const std::string& t, const std::string& o, const std::string&) {
         testing::WriteFile(t + "/image", "x");
         testing::WriteFile(o + "/image", "x");
       },
       "example/image",
       "FRESH/image",
       {line("TOP/image", "mkdir TOP/image: not a directory"), line("OWN/image", "mkdir OWN/image: not a directory")}},
      {"a link at this user's own directory, which is not needed",
       [](const std::string&, const std::string& o, const std::string& e) { makeSymlink(e, o); },
       "example/image",
       "TOP/image",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::TempDir base;
    const testing::TempDir elsewhere;
    const std::string top = base / "container-root";
    row.prepare(top, top + "-uid" + std::to_string(::geteuid()), elsewhere.Path());
    std::vector<std::string> passed;
    for (const std::string& text : row.passed) passed.push_back(placed(text, base.Path()));
    std::string firstRoot;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      lines_.clear();
      Result<PodmanContainer> container = NewAt(base.Path(), row.ref);
      ASSERT_TRUE(container.ok()) << container.error().Message();
      EXPECT_EQ(placed(container->root(), base.Path()), row.want);
      EXPECT_EQ(passedOver(lines_, base.Path()), row.passed);
      EXPECT_FALSE(container->InitAPT());
      EXPECT_EQ(testing::ReadFile(container->root() + "/etc/apt/apt.conf"), kRootAptConf);
      // A later run uses the same root, save a fresh one, which is its own.
      if (run == 1) {
        EXPECT_EQ(container->root() == firstRoot, !row.want.starts_with("FRESH"));
      }
      firstRoot = container->root();
    }
    // A link's target stays untouched.
    EXPECT_TRUE(isEmptyDirectory(elsewhere.Path()));
  }
}

// A failure that no other place would mend ends the search: nothing is made
// beside container-root.
TEST_F(ContainerTest, AnElementTooLongForAnyRootIsRefused) {
  const std::string tooLong(300, 'x');
  EXPECT_EQ(NewAt(base_.Path(), "example/" + tooLong).error().Message(),
            "cannot create container root: mkdir " + Top() + "/" + tooLong + ": file name too long");
  EXPECT_FALSE(testing::Exists(Top() + "-uid" + std::to_string(::geteuid())));
}

// A directory of another user is never used, by root neither: the root goes
// around it. That holds for container-root shared by all as /tmp is too,
// whose owner could rename the roots in it.
TEST_F(ContainerTest, GoesAroundDirectoriesOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  struct Owned {
    const char* path; // below the root's base, given to nobody
    mode_t mode;
  };
  struct Row {
    const char* name;
    std::vector<Owned> owned;
    std::string ref;
    std::string want; // the root, in placed form
  };
  const Row rows[] = {
      {"container-root closed to others", {{"container-root", 0755}}, "example/image", "OWN/image"},
      {"container-root writable by all, without the sticky bit",
       {{"container-root", 0777}},
       "example/image",
       "OWN/image"},
      // Shared as /tmp is, as a build of that user leaves it.
      {"container-root shared by all", {{"container-root", 01777}}, "example/image", "OWN/image"},
      {"container-root shared by all, as the root itself", {{"container-root", 01777}}, "", "OWN"},
      {"root", {{"container-root/image", 0755}}, "example/image", "OWN/image"},
      {"root shared by all", {{"container-root/image", 01777}}, "example/image", "OWN/image"},
      {"root and this user's own directory",
       {{"container-root/image", 0755}, {"container-root-uid0", 0755}},
       "example/image",
       "FRESH/image"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::TempDir base;
    ::mkdir((base / "container-root").c_str(), 0755);
    for (const Owned& owned : row.owned) {
      ::mkdir((base / owned.path).c_str(), 0755);
      ASSERT_EQ(::chown((base / owned.path).c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod((base / owned.path).c_str(), owned.mode), 0);
    }
    Result<PodmanContainer> container = NewAt(base.Path(), row.ref);
    ASSERT_TRUE(container.ok()) << container.error().Message();
    EXPECT_EQ(placed(container->root(), base.Path()), row.want);
    EXPECT_FALSE(container->InitAPT());
    // Nothing was made in the directories of the other user.
    for (const Owned& owned : row.owned) {
      EXPECT_FALSE(testing::Exists(base / owned.path + "/etc")) << owned.path;
    }
  }

  // Inside the tree as well.
  const PodmanContainer container = Make();
  makeDirectory(container.root() + "/etc");
  makeDirectory(container.root() + "/etc/apt");
  ASSERT_EQ(::chown((container.root() + "/etc/apt").c_str(), 65534, 65534), 0);
  EXPECT_EQ(container.InitAPT().Message(), "cannot create APT directory " + container.root() +
                                               "/etc/apt: " + container.root() +
                                               "/etc/apt belongs to another user (uid 65534); "
                                               "refusing to use it");
  EXPECT_FALSE(testing::Exists(container.root() + "/etc/apt/apt.conf"));
}

// Root's runs leave /tmp/container-root to root: a user who is not root may
// use it, and goes around roots of root or of another user in it, and
// around a container-root in which this user may not make a root.
TEST_F(ContainerTest, AUserGoesAroundDirectoriesOfRootAndOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make directories of root and then to become another user";
  constexpr uid_t kUser = 65534;
  {
    const testing::EffectiveUser probe(kUser);
    if (!probe.Changed()) GTEST_SKIP() << "cannot become uid " << kUser << " here";
  }
  struct Row {
    const char* name;
    mode_t topMode;                 // of container-root, which root owns
    std::optional<uid_t> rootOwner; // of the root, container-root/image; none: the user makes it
    bool ownOfRoot;                 // whether root has made the user's own directory, 0755
    std::string want;               // the root, in placed form
  };
  const Row rows[] = {
      {"container-root of root, the user's own root in it", 01777, std::nullopt, false, "TOP/image"},
      {"container-root of root, closed to others", 0755, std::nullopt, false, "OWN/image"},
      {"root's root in the container-root of root", 01777, 0, false, "OWN/image"},
      {"another user's root in the container-root of root", 01777, 65533, false, "OWN/image"},
      {"root's root, and root's directory at the user's own", 01777, 0, true, "FRESH/image"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::TempDir base;
    const std::string t = base / "container-root";
    // Open to every user, as /tmp is.
    ASSERT_EQ(::chmod(base.Path().c_str(), 01777), 0);
    makeDirectory(t);
    ASSERT_EQ(::chmod(t.c_str(), row.topMode), 0);
    if (row.rootOwner) {
      makeDirectory(t + "/image");
      ASSERT_EQ(::chown((t + "/image").c_str(), *row.rootOwner, *row.rootOwner), 0);
    }
    if (row.ownOfRoot) makeDirectory(t + "-uid" + std::to_string(kUser));

    const testing::EffectiveUser user(kUser);
    ASSERT_TRUE(user.Changed());
    if (::faccessat(AT_FDCWD, base.Path().c_str(), X_OK, AT_EACCESS) != 0) {
      GTEST_SKIP() << "uid " << kUser << " cannot reach " << base.Path();
    }
    Result<PodmanContainer> container = NewAt(base.Path(), "example/image");
    ASSERT_TRUE(container.ok()) << container.error().Message();
    EXPECT_EQ(placed(container->root(), base.Path()), row.want);
    EXPECT_FALSE(container->InitAPT());
    EXPECT_EQ(testing::ReadFile(container->root() + "/etc/apt/apt.conf"), kRootAptConf);
  }
}

// Sets the process's file-creation mask for a scope.
class ScopedUmask {
public:
  // umask sets the new mask and returns the old one, so one call both changes and saves it. The
  // mask belongs to the whole process, which is why it has to be put back.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  // A copy would restore the mask a second time, at the end of its own scope.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  mode_t saved_;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // Drops the file type but keeps the sticky bit, so 01777 and 0777 stay distinct. If lstat fails,
  // the zeroed structure gives 0 along with the recorded failure.
  return st.st_mode & 07777;
}

// The directories of the tree are made 0755 before the umask; container-root,
// which every user's roots share, gets 1777 as /tmp has, whatever the umask,
// but only when this run makes it.
TEST_F(ContainerTest, DirectoriesGetTheirModes) {
  struct Row {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existingTop; // container-root made before, with this mode
    mode_t top;                        // container-root's mode afterwards
    mode_t tree;                       // the mode of every directory below it
  };
  // The tree column is 0755 with the umask's bits removed: 022 takes nothing away, while 077
  // leaves 0700. A new container-root has 01777 in all three umask rows, and the two that existed
  // before keep 0700 and 0775.
  const Row rows[] = {
      {"no umask", 0, std::nullopt, 01777, 0755},
      {"the usual umask", 022, std::nullopt, 01777, 0755},
      {"a strict umask", 077, std::nullopt, 01777, 0700},
      {"an existing container-root of this user", 0, 0700, 0700, 0755},
      {"an existing container-root open to the group", 0, 0775, 0775, 0755},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::TempDir base;
    const std::string top = base / "container-root";
    if (row.existingTop) {
      makeDirectory(top);
      ASSERT_EQ(::chmod(top.c_str(), *row.existingTop), 0);
    }
    // Set after the preparation, so that it affects what NewAt and InitAPT create and not the
    // test's own directories.
    const ScopedUmask mask(row.umask);
    Result<PodmanContainer> container = NewAt(base.Path(), "example/image");
    ASSERT_TRUE(container.ok()) << container.error().Message();
    ASSERT_FALSE(container->InitAPT());
    EXPECT_EQ(modeOf(top), row.top);
    // The empty string stands for the root itself. Directories made merely on the way, such as
    // /var and /var/lib, must have the same mode as the ones at the end of a path.
    for (const char* dir : {"", "/etc", "/etc/apt", "/etc/apt/sources.list.d", "/var", "/var/lib", "/var/lib/apt",
                            "/var/cache", "/var/cache/apt"}) {
      EXPECT_EQ(modeOf(container->root() + dir), row.tree) << dir;
    }
  }
}

TEST_F(ContainerTest, ReusesTheRootOfAnEarlierRun) {
  const PodmanContainer first = Make("one/image:1");
  testing::WriteFile(first.root() + "/kept", "data");
  // The two references differ only before the last slash, so they share one root, and the file
  // left by the first must survive the second call.
  const PodmanContainer second = Make("two/image:1");
  EXPECT_EQ(second.root(), first.root());
  EXPECT_EQ(testing::ReadFile(second.root() + "/kept"), "data");
}

TEST_F(ContainerTest, InitAptLaysOutTheTreeAndRewritesItsFiles) {
  const PodmanContainer container = Make();
  const std::string& root = container.root();
  // The second run meets the files of the first. Comparing the full contents shows that they are
  // written anew and not appended to.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The call after << runs only if the assertion fails, so on success it adds no line to the log
    // counted below.
    ASSERT_FALSE(container.InitAPT()) << container.InitAPT().Message();
    for (const char* dir : {"/etc/apt", "/etc/apt/sources.list.d", "/var/lib/apt", "/var/cache/apt"}) {
      EXPECT_TRUE(isDirectory(root + dir)) << dir;
    }
    EXPECT_EQ(testing::ReadFile(root + "/etc/apt/apt.conf"), kRootAptConf);
    EXPECT_EQ(testing::ReadFile(root + "/etc/apt/sources.list"), kRootSources);
  }
  // The three lines are 27, 29 and 39 bytes long, newlines included.
  EXPECT_EQ(kRootAptConf.size(), 95u);
  // Exactly one line per run and nothing else, so making the container must not log either.
  EXPECT_EQ(lines_, std::vector<std::string>(2, Debug("Initializing APT in container root: " + root)));

  // An existing file keeps its permission bits.
  ASSERT_EQ(::chmod((root + "/etc/apt/apt.conf").c_str(), 0600), 0);
  ASSERT_FALSE(container.InitAPT());
  struct stat st {};
  ASSERT_EQ(::stat((root + "/etc/apt/apt.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ContainerTest, InitAptFailuresStopAtTheFirstStep) {
  // What is put at the path first. Links point into another directory: at
  // "dir", an empty directory, or at "file", a file that holds "untouched";
  // neither may change. A FIFO without a reader would block a writer forever.
  enum class Plant { kFile, kDirectory, kLinkToDirectory, kLinkToFile, kFifo };
  struct Row {
    const char* name;
    Plant plant;
    const char* at;                  // below the root
    std::string want;                // "ROOT" stands for the root
    // Paths that belong to later steps and so must not exist after the failure.
    std::vector<std::string> absent; // below the root
  };
  // The absent paths pin down the order of the steps: etc/apt, then its sources.list.d, then
  // var/lib/apt, then var/cache/apt, and after all directories apt.conf and last sources.list. A
  // failure at var/cache, for example, must leave no apt.conf.
  const Row rows[] = {
      {"etc is a file",
       Plant::kFile,
       "/etc",
       "cannot create APT directory ROOT/etc/apt: mkdir ROOT/etc: not a directory",
       {"/var", "/etc/apt/apt.conf"}},
      {"sources.list.d is a file",
       Plant::kFile,
       "/etc/apt/sources.list.d",
       "cannot create APT directory ROOT/etc/apt/sources.list.d: mkdir ROOT/etc/apt/sources.list.d: not a directory",
       {"/var", "/etc/apt/apt.conf"}},
      {"var/cache is a file",
       Plant::kFile,
       "/var/cache",
       "cannot create APT directory ROOT/var/cache/apt: mkdir ROOT/var/cache: not a directory",
       {"/etc/apt/apt.conf"}},
      {"apt.conf is a directory",
       Plant::kDirectory,
       "/etc/apt/apt.conf",
       "cannot write APT configuration: open ROOT/etc/apt/apt.conf: is a directory",
       {"/etc/apt/sources.list"}},
      {"sources.list is a directory",
       Plant::kDirectory,
       "/etc/apt/sources.list",
       "cannot write sources.list: open ROOT/etc/apt/sources.list: is a directory",
       {}},
      {"link at etc",
       Plant::kLinkToDirectory,
       "/etc",
       "cannot create APT directory ROOT/etc/apt: ROOT/etc is a symbolic link; refusing to follow it",
       {"/var"}},
      {"link at etc/apt",
       Plant::kLinkToDirectory,
       "/etc/apt",
       "cannot create APT directory ROOT/etc/apt: ROOT/etc/apt is a symbolic link; refusing to follow it",
       {"/var"}},
      {"link at var/lib/apt",
       Plant::kLinkToDirectory,
       "/var/lib/apt",
       "cannot create APT directory ROOT/var/lib/apt: ROOT/var/lib/apt is a symbolic link; refusing to follow it",
       {"/var/cache", "/etc/apt/apt.conf"}},
      {"link at apt.conf",
       Plant::kLinkToFile,
       "/etc/apt/apt.conf",
       "cannot write APT configuration: ROOT/etc/apt/apt.conf is a symbolic link; refusing to follow it",
       {"/etc/apt/sources.list"}},
      {"link at sources.list",
       Plant::kLinkToFile,
       "/etc/apt/sources.list",
       "cannot write sources.list: ROOT/etc/apt/sources.list is a symbolic link; refusing to follow it",
       {}},
      {"FIFO at apt.conf",
       Plant::kFifo,
       "/etc/apt/apt.conf",
       "cannot write APT configuration: open ROOT/etc/apt/apt.conf: not a regular file",
       {"/etc/apt/sources.list"}},
      {"FIFO at sources.list",
       Plant::kFifo,
       "/etc/apt/sources.list",
       "cannot write sources.list: open ROOT/etc/apt/sources.list: not a regular file",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::TempDir base;
    const testing::TempDir elsewhere;
    const Result<PodmanContainer> container = NewAt(base.Path(), "example/image");
    ASSERT_TRUE(container.ok()) << container.error().Message();
    const std::string root = container->root();
    const std::string at = root + row.at;
    makeDirectory(elsewhere / "dir");
    testing::WriteFile(elsewhere / "file", "untouched");
    // Makes what lies above the planted path, as NewAt leaves the tree itself to InitAPT. For
    // "/etc" the parent is the root, which exists, and the call does nothing.
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    switch (row.plant) {
    case Plant::kFile: testing::WriteFile(at, "x"); break;
    case Plant::kDirectory: makeDirectory(at); break;
    case Plant::kLinkToDirectory: makeSymlink(elsewhere / "dir", at); break;
    case Plant::kLinkToFile: makeSymlink(elsewhere / "file", at); break;
    case Plant::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    }
    std::string want = row.want;
    // As with "TOP", the path put in must not contain the placeholder. The row's own text stays
    // unchanged.
    for (std::size_t found; (found = want.find("ROOT")) != std::string::npos;) want.replace(found, 4, root);

    EXPECT_EQ(container->InitAPT().Message(), want);
    for (const std::string& path : row.absent) EXPECT_FALSE(testing::Exists(root + path)) << path;
    // Both targets are checked in all rows, so a write through a link shows up whichever kind of
    // link was planted.
    EXPECT_TRUE(isEmptyDirectory(elsewhere / "dir"));
    EXPECT_EQ(testing::ReadFile(elsewhere / "file"), "untouched");
    // The new apt.conf stays when sources.list fails.
    if (row.want.starts_with("cannot write sources.list")) {
      EXPECT_EQ(testing::ReadFile(root + "/etc/apt/apt.conf"), kRootAptConf);
    }
  }
}

TEST_F(ContainerTest, InitAptRefusesARootReplacedByALink) {
  const PodmanContainer container = Make();
  const testing::TempDir elsewhere;
  // rmdir succeeds only on an empty directory, so this also requires that NewAt puts nothing into
  // a new root. The container object still holds the path, and InitAPT has to check it again
  // instead of relying on the check made by NewAt.
  ASSERT_EQ(::rmdir(container.root().c_str()), 0);
  makeSymlink(elsewhere.Path(), container.root());
  EXPECT_EQ(container.InitAPT().Message(), "cannot create APT directory " + container.root() + "/etc/apt: " +
                                               container.root() + " is a symbolic link; refusing to follow it");
  EXPECT_FALSE(testing::Exists(elsewhere / "etc"));
}

TEST_F(ContainerTest, SolverGetsTheRepositoryTableForItsArchitecture) {
  const PodmanContainer container = Make();
  ASSERT_FALSE(container.InitAPT());
  // arm64 differs from the amd64 in the container root's files, so a mix-up of the two would show.
  Result<apt::Solver> solver = container.NewContainerSolver(base_ / "aptcache", "arm64");
  ASSERT_TRUE(solver.ok()) << solver.error().Message();
  EXPECT_EQ(solver->cacheRoot(), base_ / "aptcache");
  EXPECT_EQ(solver->arch(), "arm64");
  // Vector equality also fixes the order of the entries, the same order in which the solver's
  // sources.list names them below.
  EXPECT_EQ(solver->repos(),
            (std::vector<apt::RepoConfig>{
                {"http://ftp.debian.org/debian", {"trixie", "main"}, "arm64", 500},
                {"http://security.debian.org/debian-security", {"trixie-security", "main"}, "arm64", 1000},
                {"http://ftp.debian.org/debian", {"trixie-updates", "main"}, "arm64", 500},
                {kProjectRepositoryURL, {"trixie", "main"}, "arm64", 400},
            }));
  EXPECT_EQ(std::string(kProjectRepositoryURL).find("https://"), 0u);
  EXPECT_TRUE(std::string_view(kProjectRepositoryURL).ends_with("/debian"));

  // The container root's files name amd64 whatever the target is; the
  // solver's own name the target.
  Result<std::string> conf = solver->createAptConf();
  ASSERT_TRUE(conf.ok()) << conf.error().Message();
  // 27 is the length of the first line with its newline, so the comparison leaves out whatever the
  // solver writes after it.
  EXPECT_EQ(testing::ReadFile(*conf).substr(0, 27), "APT::Architecture \"arm64\";\n");
  EXPECT_EQ(testing::ReadFile(container.root() + "/etc/apt/apt.conf"), kRootAptConf);
  EXPECT_EQ(testing::ReadFile(base_ / "aptcache/sources.list"),
            "deb [arch=arm64] http://ftp.debian.org/debian trixie main\n"
            "deb [arch=arm64] http://security.debian.org/debian-security trixie-security main\n"
            "deb [arch=arm64] http://ftp.debian.org/debian trixie-updates main\n"
            "deb [arch=arm64] " +
                std::string(kProjectRepositoryURL) + " trixie main\n");

  // The solver's error comes back unchanged.
  testing::WriteFile(base_ / "file", "");
  // A regular file stands where a parent directory is needed. The message names the cache
  // directory asked for first and then the part of the path that failed.
  EXPECT_EQ(container.NewContainerSolver(base_ / "file/cache", "amd64").error().Message(),
            "cannot create cache directory " + base_ / "file/cache: mkdir " + base_ / "file: not a directory");
}

TEST_F(ContainerTest, StopOnlyLogs) {
  const PodmanContainer container = Make();
  // Removes anything logged so far, so that the two lines expected below can come only from Stop.
  lines_.clear();
  container.Stop();
  container.Stop();
  EXPECT_EQ(lines_, std::vector<std::string>(2, Debug("Stopping container with root: " + container.root())));
  // Stopping leaves the root in place, which a later run with the same last element can then use
  // again.
  EXPECT_TRUE(isDirectory(container.root()));
}

} // namespace
} // namespace tessellon::container
