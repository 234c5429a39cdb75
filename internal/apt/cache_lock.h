// The lock of the APT cache directory, which builds sharing the directory
// hold while they write and read its configuration.
#pragma once

#include "base/paths.h"
#include "base/result.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::apt {

// The name of the lock file in the cache directory, which builds sharing
// the directory hold while they write and read its configuration.
inline constexpr std::string_view kCacheLockName = ".tessellon.lock";

// The longest a resolution waits for another build to release the cache
// directory before it gives up and falls back.
inline constexpr std::chrono::milliseconds kCacheLockWait = std::chrono::seconds(60);

// The mode a new lock file gets: only its owner may open it, so that a user
// who may only read the directory cannot hold up a build.
inline constexpr mode_t kCacheLockMode = 0600;

// The exclusive lock of the cache directory `dir` (its descriptor, from
// OpenTrustedDirectory; `dirPath` names it), taken on a lock file made with
// kCacheLockMode in it; released when the descriptor goes. Builds that share a cache
// directory rewrite the same two files, so one of them resolves at a time.
// A build that finds the lock held says so at once and waits while the lock
// keeps changing hands, and at most `wait` for one holder. A lock file this
// user may not make (the directory is not theirs to write, and nothing or a
// trusted lock file stands at the name), or a file system without locks,
// leaves the resolution unlocked, as it would go without a second build.
// Anything at the name but a regular file of the effective user or root
// with one link and no group or other write bit fails it, a link included,
// and so does a lock file that is replaced again and again meanwhile.
[[nodiscard]] Result<Fd> LockCacheDirectory(const Fd& dir, const std::string& dirPath, std::chrono::milliseconds wait);

// The process that holds a whole-file lock taken with flock on the file
// `device`:`inode`, by the text of /proc/locks; nullopt when that names none
// this process can see. Waiters and other kinds of lock are not holders.
[[nodiscard]] std::optional<long> LockHolder(std::string_view procLocks, dev_t device, ino_t inode);

} // namespace tessellon::apt
