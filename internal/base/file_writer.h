// Replacing a file whole, so that a reader sees the old file or the whole
// new one.
#pragma once

#include "base/error.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tessellon {

// Whether WriteFile makes the new content durable before it takes the name:
// the manifest is, the APT files, rewritten by every build, need not be.
enum class Sync { kNone, kToDisk };

// How WriteFile makes its new file. kUnnamedWherePossible: without a name
// (O_TMPFILE) where the file system allows it, so that nothing of it
// outlives the process, whatever ends it; it is named only once complete.
// Elsewhere, and always with kNamed, it has a hidden name beside the final
// one from the start. kNamed is there for the tests of that way.
enum class Staging { kUnnamedWherePossible, kNamed };

// Replaces the file at `path` with `data` whole, or leaves it as it was: the
// data goes to a new file in the same directory, which is renamed over the
// name. A new file gets `mode` (before the umask); one that replaces a file
// keeps that file's permission bits (its set-id bits only when it was this
// user's), but is this user's, whoever owned the old one. What stands at the
// name must be a regular file the user may write: a symbolic link is never
// followed, a FIFO never waited for. With Sync::kToDisk the data reaches the
// disk before the rename, and the rename before the return. On any failure
// the new file is removed; a named one also when a signal whose default
// action ends the program arrives meanwhile (signals that are ignored or
// handled keep their disposition). Named new files that earlier writes of
// the name left behind (their process ended by SIGKILL) are removed first,
// when they are this user's. Where the directory takes no new file but the
// existing file may be written, or the name cannot be renamed over because
// it is a mount point, the existing file is written in place instead,
// keeping its inode and owner: the room for the new content is reserved
// first, so that a full disk fails the write with the old content intact,
// and the ending signals wait until the write is done. Fails with "open
// PATH: reason" (a link gives "too many levels of symbolic links", a FIFO,
// socket or device "not a regular file"), "create file in DIR: reason" (the
// directory refuses the new file and there is no file to write in place),
// "write PATH: reason", "fsync PATH: reason", "close PATH: reason", "rename
// PATH: reason" or "fsync DIR: reason".
Error WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644, Sync sync = Sync::kNone,
                Staging staging = Staging::kUnnamedWherePossible);

// As WriteFile, for `name` in the directory descriptor `dir` (the new file
// is made in that directory too); `path` names the file in errors, and its
// directory part the directory.
Error WriteFileAt(int dir, const std::string& name, const std::string& path, std::string_view data, mode_t mode = 0644,
                  Sync sync = Sync::kNone, Staging staging = Staging::kUnnamedWherePossible);

// Removes from the directory descriptor `dir` the hidden new files that
// writes of `name` left behind when their process ended by SIGKILL: regular
// files of this user's, of the writer's own pattern, whose process no longer
// runs and that no write holds. WriteFile and WriteFileAt do this first; a
// caller that leaves a file unwritten because it holds its content already
// calls it itself. Does nothing where the directory cannot be read.
void RemoveStaleNewFiles(int dir, const std::string& name);

// Writes `data` whole to an open descriptor; `path` only names it in errors.
Error WriteAll(int fd, std::string_view data, const std::string& path);
} // namespace tessellon
