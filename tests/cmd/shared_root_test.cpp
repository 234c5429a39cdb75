// Black-box runs of builds by two users on a machine whose /tmp/container-root
// does not exist yet: each run has a /tmp of its own in a private mount
// namespace, where root and another user build one image each.
#include "black_box.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::testing {
namespace {

constexpr unsigned kUser = 65534;

// One build: by root or by the other user, of the image reg/img:TAG.
struct Step {
  bool asUser;
  const char* tag;
};

class SharedRootTest : public BlackBoxTest {
protected:
  // The wrapper that gives the run a /tmp of its own (with this test's
  // directory in it again), makes /tmp/container-root when `existing` is
  // set, runs the steps in order from working directories of their owners
  // under `umask`, and writes each step's exit status to statuses and the
  // mode and owner of /tmp/container-root and of each image directory to
  // modes. A step's standard error goes to step-N.err.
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
      script += fmt::format("(cd {0} && exec {1}\"$1\" build reg/img:{2} --aptcache {0}/cache --config "
                            "{0}/registry.yaml) 2>step-{3}.err >/dev/null\n"
                            "echo $? >>statuses\n",
                            work, as, steps[i].tag, i);
    }
    script += fmt::format("cd /tmp/container-root && /usr/bin/stat -c '%n %a %u' . img:* >{}/modes\n", dir);
    return script;
  }
};

// Whoever builds first, the other user may build next: a container-root
// made by a build is shared as /tmp is, whatever the umask. One that existed
// before is left as it was, and then serves only its owner.
TEST_F(SharedRootTest, AFreshContainerRootServesEveryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a build as another user";
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::optional<const char*> existing; // the mode of a container-root made before
    const char* umask;
    std::string statuses;
    std::string modes;
  } rows[] = {
      {"root first",
       {{false, "a"}, {true, "b"}},
       std::nullopt,
       "022",
       "0\n0\n",
       ". 1777 0\nimg:a 755 0\nimg:b 755 65534\n"},
      {"the other user first",
       {{true, "b"}, {false, "a"}},
       std::nullopt,
       "022",
       "0\n0\n",
       ". 1777 65534\nimg:a 755 0\nimg:b 755 65534\n"},
      {"a strict umask",
       {{false, "a"}, {true, "b"}},
       std::nullopt,
       "077",
       "0\n0\n",
       ". 1777 0\nimg:a 700 0\nimg:b 700 65534\n"},
      {"an existing container-root", {{false, "a"}, {true, "b"}}, "755", "022", "0\n1\n", ". 755 0\nimg:a 755 0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_ / "statuses");
    const std::optional<RunResult> run =
        InNamespace(Wrapper(row.steps, row.existing, row.umask), "tessellon-minimal", {});
    if (!run) GTEST_SKIP() << "cannot give a run a /tmp of its own in a private mount namespace here";
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(ReadFile(dir_ / "statuses"), row.statuses);
    EXPECT_EQ(ReadFile(dir_ / "modes"), row.modes);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string err = ReadFile(dir_ / ("step-" + std::to_string(i) + ".err"));
      const bool failed = row.statuses.substr(2 * i, 1) != "0";
      const std::string denied =
          std::string("mkdir /tmp/container-root/img:") + row.steps[i].tag + ": permission denied";
      EXPECT_EQ(err.find(denied) != std::string::npos, failed) << err;
    }
  }
}

} // namespace
} // namespace tessellon::testing
