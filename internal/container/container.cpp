// Making the container root and its APT tree without following links, and
// the solver that uses it.

#include "container/container.h"

#include "base/file_writer.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <new>
#include <string_view>

namespace tessellon::container {

namespace {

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

// Whose a directory may be: shared by every user as /tmp is (container-root),
// this user's alone (a container root, and the directories that hold this
// user's own roots), or this user's or root's (the APT tree in a root).
enum class Sharing { kShared, kSelf, kSelfOrRoot };

// The mode of a shared directory, as that of /tmp: every user may make
// entries in it, and only their owner may remove or rename them.
constexpr mode_t kSharedMode = S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

// Something that another user may have put at a name first: a link, a file,
// a directory of theirs, or a directory in which this user may not write.
// A container root elsewhere may then serve; any other failure ends the
// search. Its text is its cause's.
class TakenError final : public ErrorBase {
public:
  explicit TakenError(Error cause) : cause_(std::move(cause)) {}
  [[nodiscard]] std::string Text() const override { return cause_.Message(); }
  [[nodiscard]] Error Cause() const override { return cause_; }

private:
  Error cause_;
};

Error taken(Error cause) { return Error(std::make_shared<TakenError>(std::move(cause))); }

Error belongsToAnother(const std::string& path, uid_t owner) {
  return taken(Errorf("{} belongs to another user (uid {}); refusing to use it", path, owner));
}

// Opens `name` below the open directory `parent` (called `parentPath`),
// making it first when missing. The container root lives under /tmp, where
// any user may have planted something first: a symbolic link there is never
// followed, and a directory is used only when its owner is one that
// `sharing` allows: a shared directory this call makes gets kSharedMode
// whatever the umask. One of another user is never used, not even with that
// mode: its owner may rename or remove the roots in it, and so fail a build
// between New and InitAPT.
Result<Fd> openOwnDirectory(const Fd& parent, const std::string& parentPath, std::string_view name, Sharing sharing) {
  const std::string path = JoinPath(parentPath, name);
  const std::string entry(name);
  const bool made = ::mkdirat(parent.Get(), entry.c_str(), 0755) == 0;
  if (!made && errno != EEXIST) {
    const int err = errno;
    if (err == EACCES || err == EPERM) return taken(NewPathError("mkdir", path, err));
    return NewPathError("mkdir", path, err);
  }
  Fd fd(::openat(parent.Get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    const int err = errno;
    struct stat st {};
    if (::fstatat(parent.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return taken(refuseLink(path));
      if (!S_ISDIR(st.st_mode)) return taken(NewPathError("mkdir", path, ENOTDIR));
    }
    if (err == EACCES) return taken(NewPathError("open", path, err));
    return NewPathError("open", path, err);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return NewPathError("stat", path, errno);
  const uid_t self = ::geteuid();
  const bool allowed = st.st_uid == self || (sharing != Sharing::kSelf && st.st_uid == 0);
  if (!allowed) return belongsToAnother(path, st.st_uid);
  // Only one this call made: an existing directory keeps its mode.
  if (made && sharing == Sharing::kShared && ::fchmod(fd.Get(), kSharedMode) != 0) {
    return NewPathError("chmod", path, errno);
  }
  return fd;
}

// Opens `relative` below the open directory `start` (called `dirPath`) one
// element at a time, each a directory of this user or of root.
Result<Fd> openOwnTree(const Fd& start, std::string dirPath, std::string_view relative) {
  Fd dir;
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    Result<Fd> next = openOwnDirectory(dir.Valid() ? dir : start, dirPath, name, Sharing::kSelfOrRoot);
    if (!next) return next.error();
    dir = std::move(next.value());
    dirPath = JoinPath(dirPath, name);
  }
  return dir;
}

// Opens the container root `belowTop` (one element, or empty for `top`
// itself) below `top` in `base`: `base` itself is trusted and made when
// missing, `top` is container-root, shared by every user, or one of this
// user's own, and the root is this user's alone. Nothing is followed that
// is a link.
Result<Fd> openRoot(const std::string& base, const std::string& top, bool sharedTop, std::string_view belowTop) {
  if (Error err = MkdirAll(base, 0755)) return err;
  const Fd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return NewPathError("open", base, errno);
  const std::string topPath = JoinPath(base, top);
  Result<Fd> opened = openOwnDirectory(fd, base, top, sharedTop ? Sharing::kShared : Sharing::kSelf);
  if (!opened || belowTop.empty()) {
    if (!opened || !sharedTop) return opened;
    // container-root itself as the root: only its owner's.
    struct stat st {};
    if (::fstat(opened->Get(), &st) != 0) return NewPathError("stat", topPath, errno);
    if (st.st_uid != ::geteuid()) return belongsToAnother(topPath, st.st_uid);
    return opened;
  }
  return openOwnDirectory(*opened, topPath, belowTop, Sharing::kSelf);
}

// A directory in `base` made for this run alone, named `prefix` and six
// random characters: its name in `base`.
Result<std::string> makeFreshTop(const std::string& base, const std::string& prefix) {
  const std::string pattern = JoinPath(base, prefix + "-XXXXXX");
  std::string path = pattern;
  if (::mkdtemp(path.data()) == nullptr) return NewPathError("mkdir", pattern, errno);
  return BaseName(path);
}

// The root relative to container-root: the element, or nothing when the
// element names container-root itself.
std::string rootBelowTop(std::string_view element) {
  if (element == "." || element == "/") return {};
  return std::string(element);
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

Result<PodmanContainer> New(const std::string& imageRef) { return NewAt(std::string(kContainerRootBase), imageRef); }

Result<PodmanContainer> NewAt(const std::string& base, const std::string& imageRef) {
  const std::string element = BaseName(imageRef);
  if (element == "..") {
    return Wrap(Errorf("the last element of image reference {} is \"..\"", Quote(imageRef)),
                "cannot create container root");
  }
  const std::string belowTop = rootBelowTop(element);
  const auto rootIn = [&](const std::string& top) { return JoinPath(JoinPath(base, top), belowTop); };

  // The root in container-root, else in this user's own directory beside
  // it, which no image's root can name; when another user has taken that
  // too, in a fresh one.
  const std::string own = fmt::format("{}-uid{}", kContainerRootDir, ::geteuid());
  for (const auto& [top, shared] : {std::pair<std::string, bool>{kContainerRootDir, true}, {own, false}}) {
    Result<Fd> root = openRoot(base, top, shared, belowTop);
    if (root) return PodmanContainer(base, top, shared, belowTop, rootIn(top));
    if (root.error().As<TakenError>() == nullptr) return Wrap(root.error(), "cannot create container root");
    log::Debugf("Not using container root {}: {}", rootIn(top), root.error().Message());
  }
  Result<std::string> fresh = makeFreshTop(base, own);
  if (!fresh) return Wrap(fresh.error(), "cannot create container root");
  Result<Fd> root = openRoot(base, *fresh, false, belowTop);
  if (!root) return Wrap(root.error(), "cannot create container root");
  return PodmanContainer(base, *fresh, false, belowTop, rootIn(*fresh));
}

Error PodmanContainer::InitAPT() const {
  log::Debugf("Initializing APT in container root: {}", root_);

  // The root is opened again from the base, so a link put in its place
  // since New is refused as well.
  Result<Fd> root = openRoot(base_, top_, sharedTop_, belowTop_);
  if (!root)
    return Wrap(root.error(), fmt::format("cannot create APT directory {}", JoinPath(root_, kAptDirectories[0])));
  Fd etcApt;
  for (const std::string_view dir : kAptDirectories) {
    const std::string path = JoinPath(root_, dir);
    Result<Fd> opened = openOwnTree(*root, root_, dir);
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

void PodmanContainer::Stop() const noexcept {
  // Stop only logs, and runs on every way out of a build: a log line that
  // cannot be allocated is lost, nothing else.
  try {
    log::Debugf("Stopping container with root: {}", root_);
  } catch (const std::bad_alloc&) { // NOLINT(bugprone-empty-catch): see above
  }
}

std::vector<apt::RepoConfig> RepositoryTable(const std::string& arch) {
  return {
      {kDebianArchiveURL, {"trixie", "main"}, arch, 500},
      {kDebianSecurityURL, {"trixie-security", "main"}, arch, 1000},
      {kDebianArchiveURL, {"trixie-updates", "main"}, arch, 500},
      {kProjectRepositoryURL, {"trixie", "main"}, arch, 400},
  };
}

} // namespace tessellon::container
