// The walk that opens or makes a directory element by element, trusting
// only what the running user or root could change, and the test of a file
// found there.
#include "base/trusted_dir.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace tessellon {

namespace {

// As many links as the kernel follows in one look-up.
constexpr int kMaxLinks = 40;

// A few tries when a directory that mkdirat found made is gone again by the
// time it is opened.
constexpr int kMakeTries = 5;

// Whether this process runs in a user namespace other than the first one,
// where the files of users it cannot name show as the overflow user.
bool inUserNamespace() {
  const Result<std::string> map = ReadFile("/proc/self/uid_map");
  if (!map) return false;
  std::istringstream in(*map);
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  if (!(in >> inside >> outside >> count)) return false;
  std::string more;
  const bool whole = inside == 0 && outside == 0 && count == 4294967295UL && !(in >> more);
  return !whole;
}

uid_t overflowUid() {
  const Result<std::string> text = ReadFile("/proc/sys/kernel/overflowuid");
  unsigned long uid = 65534;
  if (text) std::sscanf(text->c_str(), "%lu", &uid); // NOLINT(cert-err34-c): the default stands otherwise
  return static_cast<uid_t>(uid);
}

std::string modeText(mode_t mode) { return fmt::format("{:04o}", mode & 07777); }

// Whether a directory or link on the way to the one used may belong to
// `uid`: a trusted owner's, or, in a user namespace, the overflow user's,
// which real root's /, /tmp and /run show there. The overflow user also
// stands for every other user the namespace cannot name, so it is never
// trusted for the directory used itself nor for the files in it.
bool trustedOnTheWay(uid_t uid) {
  if (TrustedOwner(uid)) return true;
  // Neither changes while the process runs.
  static const bool kNamespaced = inUserNamespace();
  static const uid_t kOverflow = overflowUid();
  return kNamespaced && uid == kOverflow;
}

bool writableByOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether `uid`, the owner of an entry on the way, is the overflow user in
// `holder`, a directory others may write (a sticky one): any user of those
// the namespace cannot name could have made that entry there, and could
// remove it and put another in its place between the walk and a later look-up
// by name, so it is not trusted there.
bool overflowInShared(uid_t uid, const struct stat& holder) {
  return writableByOthers(holder.st_mode) && !TrustedOwner(uid) && trustedOnTheWay(uid);
}

// A directory whose entries the walk may take: a trusted owner's, and not
// open to other users' writes unless sticky, where they cannot rename or
// remove what is not theirs.
Error checkHolder(const struct stat& st, const std::string& path) {
  if (!trustedOnTheWay(st.st_uid)) return Errorf("{} belongs to another user (uid {})", path, st.st_uid);
  if (writableByOthers(st.st_mode) && (st.st_mode & S_ISVTX) == 0) {
    return Errorf("{} may be written by other users (mode {})", path, modeText(st.st_mode));
  }
  return {};
}

// One element still to walk; `link` names the link whose target it came
// from, if any: such an element is never made.
struct Element {
  std::string name;
  std::string link;
};

// Pushes the elements of `path` so that the first is taken next.
void pushElements(std::vector<Element>& pending, std::string_view path, const std::string& link) {
  std::vector<Element> elements;
  for (std::size_t pos = 0; pos <= path.size();) {
    const std::size_t slash = std::min(path.find('/', pos), path.size());
    if (slash > pos) elements.push_back({std::string(path.substr(pos, slash - pos)), link});
    pos = slash + 1;
  }
  pending.insert(pending.end(), std::make_move_iterator(elements.rbegin()), std::make_move_iterator(elements.rend()));
}

enum class Walk { kOpen, kMake };

Result<Fd> openStart(bool absolute) {
  const char* start = absolute ? "/" : ".";
  Fd fd(::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return NewPathError("open", start, errno);
  return fd;
}

Result<Fd> walk(const std::string& given, Walk how, mode_t mode) {
  const std::string path = CleanPath(given);
  const char* op = how == Walk::kMake ? "mkdir" : "open";
  if (path.size() >= PATH_MAX) return NewPathError(op, path, ENAMETOOLONG);
  const bool absolute = path.starts_with('/');
  Result<Fd> start = openStart(absolute);
  if (!start) return start.error();
  Fd dir = std::move(start.value());
  std::string dirPath = absolute ? "/" : ".";
  std::vector<Element> pending;
  pushElements(pending, path, "");
  int links = 0;
  while (!pending.empty()) {
    const Element element = std::move(pending.back());
    pending.pop_back();
    if (element.name == ".") continue;
    const std::string entryPath = JoinPath(dirPath, element.name);
    if (element.name == "..") {
      // Never a link; the directory it reaches is judged as any other.
      Fd up(::openat(dir.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.Valid()) return NewPathError(op, entryPath, errno);
      dir = std::move(up);
      dirPath = entryPath;
      continue;
    }
    struct stat holder {};
    if (::fstat(dir.Get(), &holder) != 0) return NewPathError("stat", dirPath, errno);
    // Making a directory needs no trust in the one that holds it (the new
    // one is this user's, wherever it lands); following a link there does.
    Error untrusted = checkHolder(holder, dirPath);
    if (untrusted && how == Walk::kOpen) return untrusted;

    bool followed = false;
    for (int tries = 0;; ++tries) {
      Fd next(::openat(dir.Get(), element.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.Valid()) {
        struct stat entered {};
        if (how == Walk::kOpen && ::fstat(next.Get(), &entered) == 0 && overflowInShared(entered.st_uid, holder)) {
          return Errorf("{} belongs to another user (uid {})", entryPath, entered.st_uid);
        }
        dir = std::move(next);
        break;
      }
      const int err = errno;
      if (err == ENOENT && how == Walk::kMake) {
        if (!element.link.empty()) {
          return Errorf("mkdir {}: symbolic link to the missing directory {}", element.link, entryPath);
        }
        if (::mkdirat(dir.Get(), element.name.c_str(), mode) == 0 || (errno == EEXIST && tries < kMakeTries)) continue;
        return NewPathError("mkdir", entryPath, errno);
      }
      if (err != ENOTDIR) return NewPathError(op, entryPath, err);
      struct stat st {};
      if (::fstatat(dir.Get(), element.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return NewPathError(op, entryPath, errno);
      }
      if (!S_ISLNK(st.st_mode)) return NewPathError(op, entryPath, ENOTDIR);
      if (untrusted) return untrusted;
      if (!trustedOnTheWay(st.st_uid) || overflowInShared(st.st_uid, holder)) {
        return Errorf("refusing symbolic link {} of another user (uid {})", entryPath, st.st_uid);
      }
      if (++links > kMaxLinks) return NewPathError(op, entryPath, ELOOP);
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(dir.Get(), element.name.c_str(), target, sizeof target);
      if (length < 0) return NewPathError("readlink", entryPath, errno);
      if (static_cast<std::size_t>(length) == sizeof target) return NewPathError("readlink", entryPath, ENAMETOOLONG);
      const std::string_view text(target, static_cast<std::size_t>(length));
      pushElements(pending, text, entryPath);
      if (text.starts_with('/')) {
        Result<Fd> root = openStart(true);
        if (!root) return root.error();
        dir = std::move(root.value());
        dirPath = "/";
      }
      followed = true;
      break;
    }
    if (!followed) dirPath = entryPath;
  }
  if (how == Walk::kOpen) {
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) return NewPathError("stat", path, errno);
    if (!TrustedOwner(st.st_uid)) return Errorf("{} belongs to another user (uid {})", path, st.st_uid);
    if (writableByOthers(st.st_mode)) {
      return Errorf("{} may be written by other users (mode {})", path, modeText(st.st_mode));
    }
  }
  return dir;
}

} // namespace

bool TrustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

Result<Fd> OpenTrustedDirectory(const std::string& path) { return walk(path, Walk::kOpen, 0); }

Error MakeTrustedDirectory(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  Result<Fd> made = walk(path, Walk::kMake, mode);
  if (!made) return made.error();
  return {};
}

Error CheckTrustedFile(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return Errorf("{} is not a regular file", path);
  if (!TrustedOwner(st.st_uid)) return Errorf("{} belongs to another user (uid {})", path, st.st_uid);
  if (st.st_nlink != 1) return Errorf("{} has {} links", path, st.st_nlink);
  if (writableByOthers(st.st_mode)) {
    return Errorf("{} may be written by other users (mode {})", path, modeText(st.st_mode));
  }
  return {};
}

} // namespace tessellon
