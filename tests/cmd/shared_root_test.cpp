// Black-box runs of builds by two users on a machine whose /tmp/container-root
// does not exist yet: each run has a /tmp of its own in a private mount
// namespace, where root and another user build one image each.
#include "black_box.h"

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
    if (existing) script += "/bin/mkdir -m " + std::string(*existing) + " /tmp/container-root || exit 99\n";
    // Each user's work and cache directory, with a copy of the configuration.
    for (const char* owner : {"0", "65534"}) {
      const std::string work = std::string("/tmp/work-") + owner;
      script += "/bin/mkdir " + work + " && /bin/cp registry.yaml " + work + " && /bin/chown -R " + owner + ":" +
                owner + " " + work + " || exit 99\n";
    }
    script += "umask " + std::string(umask) + "\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string work = std::string("/tmp/work-") + (steps[i].asUser ? "65534" : "0");
      const std::string as = steps[i].asUser ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
      script += "(cd " + work + " && exec " + as + "\"$1\" build reg/img:" + steps[i].tag + " --aptcache " + work +
                "/cache --config " + work + "/registry.yaml) 2>step-" + std::to_string(i) +
                ".err >/dev/null\n"
                "echo $? >>statuses\n";
    }
    script += "cd /tmp/container-root && /usr/bin/stat -c '%n %a %u' . img:* >" + dir + "/modes\n";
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
