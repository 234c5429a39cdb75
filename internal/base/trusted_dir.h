// Directories and files that only the running user or root can change: the
// walk that opens (or makes) a directory without following another user's
// links, and the test of a file found in such a directory.
#pragma once

#include "base/error.h"
#include "base/paths.h"
#include "base/result.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tessellon {

// Whether files of `uid` are as good as the running user's own: the
// effective user's and root's. (In a user namespace the directories and
// links on the way may also be the overflow user's, which real root's show
// there; see OpenTrustedDirectory.)
[[nodiscard]] bool TrustedOwner(uid_t uid);

// Opens the directory `path` (cleaned lexically first, as it is joined
// elsewhere) one element at a time from "/" or the working directory, and
// only when no one but the effective user and root could change what it
// names: every directory on the way belongs to a trusted owner (see
// TrustedOwner; in a user namespace also the overflow user, but not for an
// entry of a directory others may write, where anyone could have made it)
// and has no group or other write bit, unless it is sticky; a symbolic link
// on the way is followed, element by element again, only when it belongs to
// such an owner; and `path` itself belongs to a trusted
// owner and has no group or other write bit, sticky or not. The descriptor
// (O_PATH) serves the *at calls, so that later steps never look the name up
// again. Fails with "open PATH: reason", "DIR belongs to another user (uid
// N)", "DIR may be written by other users (mode M)" or "refusing symbolic
// link LINK of another user (uid N)".
[[nodiscard]] Result<Fd> OpenTrustedDirectory(const std::string& path);

// Makes the directory `path` and its missing parents with `mode` (before
// the umask) by the same walk: nothing is made through a link that it would
// not follow (nor one in a directory it would refuse), and never at a
// dangling link's target. A directory it makes is this user's wherever it
// lands, so the directories on the way are not judged otherwise; an existing
// directory is accepted as it stands, whoever owns it. OpenTrustedDirectory
// judges them when the directory is used. Fails with "mkdir PATH: reason" (naming the
// directory that could not be made; a path too long for the system fails at
// once) or one of the walk's refusals.
Error MakeTrustedDirectory(const std::string& path, mode_t mode = 0755);

// Whether `st`, the status of the file `path` in a trusted directory, may be
// used as it is: a regular file of a trusted owner with one link and no
// group or other write bit. Fails with "PATH is not a regular file", "PATH
// belongs to another user (uid N)", "PATH has N links" or "PATH may be
// written by other users (mode M)".
Error CheckTrustedFile(const struct stat& st, const std::string& path);

} // namespace tessellon
