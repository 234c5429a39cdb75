#pragma once

// The container root of an image reference: its APT tree and the solver
// with the fixed repository table.

#include "apt/solver.h"
#include "base/error.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon::container {

// The fixed repository base URLs, without a trailing slash.
inline constexpr const char* kDebianArchiveURL = "http://ftp.debian.org/debian";
inline constexpr const char* kDebianSecurityURL = "http://security.debian.org/debian-security";
inline constexpr const char* kProjectRepositoryURL = "https://packages.tessellon.dev/api/packages/tessellon/debian";

// Where the container roots are: in kContainerRootDir in kContainerRootBase
// (/tmp/container-root), shared by every user, or in this user's own
// directory beside it.
inline constexpr std::string_view kContainerRootBase = "/tmp";
inline constexpr std::string_view kContainerRootDir = "container-root";

// The handle of one container root below /tmp/container-root: an ordinary
// directory with an APT tree; no container runtime is involved.
class PodmanContainer {
public:
  // The absolute path of the container root directory.
  [[nodiscard]] const std::string& root() const { return root_; }

  // Creates etc/apt, etc/apt/sources.list.d, var/lib/apt and var/cache/apt and
  // writes etc/apt/apt.conf and etc/apt/sources.list. Fails with "cannot
  // create APT directory DIR: CAUSE", "cannot write APT configuration: CAUSE"
  // or "cannot write sources.list: CAUSE".
  [[nodiscard]] Error InitAPT() const;

  // A solver on `cacheDir` for `arch` with the fixed repository table; the
  // solver's errors are returned unchanged.
  [[nodiscard]] Result<apt::Solver> NewContainerSolver(const std::string& cacheDir, const std::string& arch) const;

  // Logs the stop at debug level; releases nothing and never fails, not even
  // when memory runs out (the line is then lost).
  void Stop() const noexcept;

private:
  friend Result<PodmanContainer> NewAt(const std::string& base, const std::string& imageRef);
  PodmanContainer(std::string base, std::string top, bool sharedTop, std::string belowTop, std::string root)
      : base_(std::move(base)), top_(std::move(top)), sharedTop_(sharedTop), belowTop_(std::move(belowTop)),
        root_(std::move(root)) {}
  // The directory in the base that holds the root (container-root, shared
  // by every user, or one of this user's own) and the root's path below it
  // (empty for that directory itself): InitAPT walks down from the base
  // again without following symbolic links.
  std::string base_;
  std::string top_;
  bool sharedTop_;
  std::string belowTop_;
  std::string root_;
};

// The container root for an image reference: /tmp/container-root joined with
// the reference's last element. /tmp/container-root serves every user: made
// here, it gets mode 1777 as /tmp has, whatever the umask (an existing one
// keeps its mode); it is used only when it is this user's or root's.
// A root there is used only when it is this user's: where another user (root
// included) has taken the name, or this user may not make it, the root is
// the element in /tmp/container-root-uidUID, this user's own directory
// beside it, and when that too is taken, in a fresh directory
// /tmp/container-root-uidUID-XXXXXX made for this run. Fails with
// "cannot create container root: CAUSE".
[[nodiscard]] Result<PodmanContainer> New(const std::string& imageRef);

// New below `base` instead of /tmp, for tests.
[[nodiscard]] Result<PodmanContainer> NewAt(const std::string& base, const std::string& imageRef);

// The four repositories of the solver, each carrying `arch`.
[[nodiscard]] std::vector<apt::RepoConfig> RepositoryTable(const std::string& arch);

} // namespace tessellon::container
