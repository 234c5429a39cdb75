// Black-box runs of builds by two users on a machine whose /tmp/container-root
// does not exist yet: each run has a /tmp of its own in a private mount
// namespace, where root and another user build images and stand in each
// other's way.
#include "black_box.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

constexpr unsigned kUser = 65534;

// One step: by root or by the other user, a build of the image reg/img:TAG,
// or, with `mkdir` set, making that directory (below /tmp) first, as a
// peer who wants to stand in the way would.
struct Step {
  bool asUser;
  const char* tag;
  const char* mkdir = nullptr;
};

class SharedRootTest : public BlackBoxTest {
protected:
  // The wrapper that gives the run a /tmp of its own (with this test's
  // directory in it again), makes /tmp/container-root when `existing` is
  // set, runs the steps in order from working directories of their owners
  // under `umask`, and writes each step's exit status to statuses and the
  // mode and owner of /tmp/container-root and of each image directory in it
  // or beside it to modes, with the random part of a fresh directory's name
  // as XXXXXX. A build's standard error goes to step-N.err.
  [[nodiscard]] std::string Wrapper(const std::vector<Step>& steps, std::optional<const char*> existing,
                                    const char* umask) const {
    const std::string dir = "'" + dir_.Path() + "'";
    std::string script = PrivateTmpLines() +
                         // A program built below /tmp is out of sight now.
                         "[ -x \"$1\" ] && [ -x /usr/bin/setpriv ] || exit 99\n";
    if (existing) script += fmt::format("/bin/mkdir -m {} /tmp/container-root || exit 99\n", *existing);
    // Each user's work and cache directory, with a copy of the configuration.
    for (const unsigned owner : {0U, kUser}) {
      script += fmt::format("/bin/mkdir /tmp/work-{0} && /bin/cp registry.yaml /tmp/work-{0} && "
                            "/bin/chown -R {0}:{0} /tmp/work-{0} || exit 99\n",
                            owner);
    }
    script += fmt::format("umask {}\n", umask);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string work = fmt::format("/tmp/work-{}", steps[i].asUser ? kUser : 0U);
      const std::string as =
          steps[i].asUser ? fmt::format("/usr/bin/setpriv --reuid={0} --regid={0} --clear-groups ", kUser) : "";
      if (steps[i].mkdir != nullptr) {
        script += fmt::format("{}/bin/mkdir /tmp/{}\n", as, steps[i].mkdir);
      } else {
        script += fmt::format("(cd {0} && exec {1}\"$1\" build reg/img:{2} --aptcache {0}/cache --config "
                              "{0}/registry.yaml) 2>step-{3}.err >/dev/null\n",
                              work, as, steps[i].tag, i);
      }
      script += "echo $? >>statuses\n";
    }
    script += fmt::format("cd /tmp && for p in container-root container-root*/img:*; do\n"
                          "  [ -e \"$p\" ] && /usr/bin/stat -c '%n %a %u' \"$p\"\n"
                          "done | /bin/sed 's/-uid\\([0-9]*\\)-....../-uid\\1-XXXXXX/' >{}/modes\n",
                          dir);
    return script;
  }
};

// Whoever builds first, the other user may build next: a container-root
// made by a build is shared as /tmp is, whatever the umask. One that existed
// before is left as it was. A build uses a root there only when it is its
// user's own: where another user (root too) has the name, or this user may
// not make it, the root goes to the user's own directory beside it,
// container-root-uidUID, and when another user has that too, to a fresh
// directory made for the run. Every build resolves for real.
TEST_F(SharedRootTest, EveryUserBuildsWhateverTheOtherMadeFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a build as another user";
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::optional<const char*> existing; // the mode of a container-root made before
    const char* umask;
    std::string modes;
  } rows[] = {
      {"root first",
       {{false, "a"}, {true, "b"}},
       std::nullopt,
       "022",
       "container-root 1777 0\n"
       "container-root/img:a 755 0\n"
       "container-root/img:b 755 65534\n"},
      // Its owner could rename root's root between the steps of a build.
      {"the other user first",
       {{true, "b"}, {false, "a"}},
       std::nullopt,
       "022",
       "container-root 1777 65534\n"
       "container-root-uid0/img:a 755 0\n"
       "container-root/img:b 755 65534\n"},
      {"a strict umask",
       {{false, "a"}, {true, "b"}},
       std::nullopt,
       "077",
       "container-root 1777 0\n"
       "container-root/img:a 700 0\n"
       "container-root/img:b 700 65534\n"},
      {"an existing container-root of root, closed to others",
       {{false, "a"}, {true, "b"}},
       "755",
       "022",
       "container-root 755 0\n"
       "container-root-uid65534/img:b 755 65534\n"
       "container-root/img:a 755 0\n"},
      {"root builds the image, then the other user",
       {{false, "a"}, {true, "a"}},
       std::nullopt,
       "022",
       "container-root 1777 0\n"
       "container-root-uid65534/img:a 755 65534\n"
       "container-root/img:a 755 0\n"},
      {"the other user makes the image's directory before root builds it",
       {{false, "x"}, {true, nullptr, "container-root/img:a"}, {false, "a"}, {true, "a"}},
       std::nullopt,
       "022",
       "container-root 1777 0\n"
       "container-root-uid0/img:a 755 0\n"
       "container-root/img:a 755 65534\n"
       "container-root/img:x 755 0\n"},
      {"the other user makes container-root, closed to others, before root builds",
       {{true, nullptr, "container-root"}, {false, "a"}, {true, "a"}},
       std::nullopt,
       "022",
       "container-root 755 65534\n"
       "container-root-uid0/img:a 755 0\n"
       "container-root/img:a 755 65534\n"},
      {"the other user takes root's own directory as well",
       {{false, "x"}, {true, nullptr, "container-root/img:a"}, {true, nullptr, "container-root-uid0"}, {false, "a"}},
       std::nullopt,
       "022",
       "container-root 1777 0\n"
       "container-root-uid0-XXXXXX/img:a 755 0\n"
       "container-root/img:a 755 65534\n"
       "container-root/img:x 755 0\n"},
      {"root takes the other user's own directory as well",
       {{false, "a"}, {false, nullptr, "container-root-uid65534"}, {true, "a"}},
       std::nullopt,
       "022",
       "container-root 1777 0\n"
       "container-root-uid65534-XXXXXX/img:a 755 65534\n"
       "container-root/img:a 755 0\n"},
  };
  // The other user runs the fake apt-cache from the test directory.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "statuses");
    const std::optional<RunResult> run =
        InNamespace(Wrapper(row.steps, row.existing, row.umask), "tessellon-minimal", {});
    if (!run) GTEST_SKIP() << "cannot give a run a /tmp of its own in a private mount namespace here";
    EXPECT_EQ(run->status, 0) << run->err;
    std::string statuses;
    for (std::size_t i = 0; i < row.steps.size(); ++i) statuses += "0\n";
    EXPECT_EQ(ReadFile(dir_ / "statuses"), statuses);
    EXPECT_EQ(ReadFile(dir_ / "modes"), row.modes);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      if (row.steps[i].mkdir != nullptr) continue;
      SCOPED_TRACE(i);
      const std::string err = ReadFile(dir_ / ("step-" + std::to_string(i) + ".err"));
      EXPECT_EQ(err.find("Real APT depsolve failed"), std::string::npos) << err;
    }
  }
}

} // namespace
} // namespace tessellon::testing
