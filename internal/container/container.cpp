#include "container/container.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

namespace tessellon::container {

namespace {

constexpr std::string_view kContainerRootDir = "container-root";

constexpr std::string_view kAptConf = "APT::Architecture \"amd64\";\n"
                                      "APT::Get::Assume-Yes \"true\";\n"
                                      "APT::Get::AllowUnauthenticated \"true\";\n";

// The APT directories of the tree, in the order they are made.
constexpr std::string_view kAptDirectories[] = {"etc/apt", "etc/apt/sources.list.d", "var/lib/apt", "var/cache/apt"};

std::string sourcesList() {
  return fmt::format("deb {0} trixie main\n"
                     "deb {1} trixie-security main\n"
                     "deb {0} trixie-updates main\n",
                     kDebianArchiveURL, kDebianSecurityURL);
}

Error refuseLink(const std::string& path) { return Errorf("{} is a symbolic link; refusing to follow it", path); }

// Opens `name` below the open directory `parent` (called `parentPath`),
// making it first when missing. The container root lives under /tmp, where
// any user may have planted something first: a symbolic link there is never
// followed, and a directory of another user (root aside) is refused.
Result<Fd> openOwnDirectory(const Fd& parent, const std::string& parentPath, std::string_view name) {
  const std::string path = JoinPath(parentPath, name);
  const std::string entry(name);
  if (::mkdirat(parent.Get(), entry.c_str(), 0755) != 0 && errno != EEXIST) return NewPathError("mkdir", path, errno);
  Fd fd(::openat(parent.Get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(parent.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return refuseLink(path);
      if (!S_ISDIR(st.st_mode)) return NewPathError("mkdir", path, ENOTDIR);
    }
    return NewPathError("open", path, err);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return NewPathError("stat", path, errno);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return Errorf("{} belongs to another user (uid {}); refusing to use it", path, st.st_uid);
  }
  return fd;
}

// Opens `relative` below `dir` one element at a time through openOwnDirectory.
Result<Fd> openOwnTree(Fd dir, std::string dirPath, std::string_view relative) {
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    Result<Fd> next = openOwnDirectory(dir, dirPath, name);
    if (!next) return next.error();
    dir = std::move(next.value());
    dirPath = JoinPath(dirPath, name);
  }
  return dir;
}

// Opens the container root: `base` itself is trusted and made when missing,
// everything below it is opened without following links.
Result<Fd> openRoot(const std::string& base, std::string_view belowBase) {
  if (Error err = MkdirAll(base, 0755)) return err;
  Fd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return NewPathError("open", base, errno);
  return openOwnTree(std::move(fd), base, belowBase);
}

// The root relative to `base`: container-root, then the element unless the
// element names container-root itself.
std::string rootBelowBase(std::string_view element) {
  std::string relative(kContainerRootDir);
  if (element != "." && element != "/") {
    relative += '/';
    relative += element;
  }
  return relative;
}

// Replaces `name` in the open directory `dir` whole, never through a symbolic
// link and never into a FIFO, keeping an existing file's permission bits.
Error writeFileAt(const Fd& dir, const std::string& path, const char* name, std::string_view data) {
  Error err = WriteFileAt(dir.Get(), name, path, data);
  // Only the check of the name can meet a link, and a refused link has its own words.
  const PathError* failed = err.As<PathError>();
  if (failed != nullptr && failed->Errno() == ELOOP) return refuseLink(path);
  return err;
}

} // namespace

Result<PodmanContainer> New(const std::string& imageRef) { return NewAt("/tmp", imageRef); }

Result<PodmanContainer> NewAt(const std::string& base, const std::string& imageRef) {
  const std::string element = BaseName(imageRef);
  if (element == "..") {
    return Wrap(Errorf("the last element of image reference {} is \"..\"", Quote(imageRef)),
                "cannot create container root");
  }
  const std::string relative = rootBelowBase(element);
  Result<Fd> root = openRoot(base, relative);
  if (!root) return Wrap(root.error(), "cannot create container root");
  return PodmanContainer(base, relative, JoinPath(base, relative));
}

Error PodmanContainer::InitAPT() const {
  log::Debugf("Initializing APT in container root: {}", root_);

  // The root is opened again from the base, so a link put in its place
  // since New is refused as well.
  Fd etcApt;
  for (const std::string_view dir : kAptDirectories) {
    const std::string path = JoinPath(root_, dir);
    Result<Fd> opened = openRoot(base_, JoinPath(belowBase_, dir));
    if (!opened) return Wrap(opened.error(), fmt::format("cannot create APT directory {}", path));
    if (dir == kAptDirectories[0]) etcApt = std::move(opened.value());
  }

  const std::string etcAptPath = JoinPath(root_, kAptDirectories[0]);
  if (Error err = writeFileAt(etcApt, JoinPath(etcAptPath, "apt.conf"), "apt.conf", kAptConf)) {
    return Wrap(err, "cannot write APT configuration");
  }
  if (Error err = writeFileAt(etcApt, JoinPath(etcAptPath, "sources.list"), "sources.list", sourcesList())) {
    return Wrap(err, "cannot write sources.list");
  }
  return {};
}

Result<apt::Solver> PodmanContainer::NewContainerSolver(const std::string& cacheDir, const std::string& arch) const {
  return apt::NewSolver(cacheDir, arch, RepositoryTable(arch));
}

void PodmanContainer::Stop() const { log::Debugf("Stopping container with root: {}", root_); }

std::vector<apt::RepoConfig> RepositoryTable(const std::string& arch) {
  return {
      {kDebianArchiveURL, {"trixie", "main"}, arch, 500},
      {kDebianSecurityURL, {"trixie-security", "main"}, arch, 1000},
      {kDebianArchiveURL, {"trixie-updates", "main"}, arch, 500},
      {kProjectRepositoryURL, {"trixie", "main"}, arch, 400},
  };
}

} // namespace tessellon::container
