// The run's own files on POSIX systems, as the platform's set-up facts
// look at them too: what keeps a file from being used, and the run log's
// lock.
#ifndef VARNOK_FILES_POSIX_H
#define VARNOK_FILES_POSIX_H

#include <sys/stat.h>
#include <sys/types.h>

#include "platform.h"

/// The run log's path, "./varnok.out", and its lock's.
const char* runLogPath();
const char* runLogLockPath();

/// Whether the user `uid` is in the group `gid` by the user database.
bool memberOf(uid_t uid, gid_t gid);

/// What keeps the run from using the file of its own in the working
/// directory whose state, links not followed, is `st`: kErrorLink for a
/// symbolic link or a regular file with more names than one,
/// kErrorNotRegular for anything but a regular file or a FIFO,
/// kErrorStranger for a file of a user the folder does not trust (see
/// fileState); kErrorNone when it may be used.
Error fileRefusal(const struct stat& st);

/// Opens the file of the run's `path` in the working directory with
/// `flags` (O_CREAT making it with `mode`) once fileRefusal has nothing
/// against it: never through a link, never a device; a FIFO for writing
/// only, and not at all for reading. What was opened is looked at again:
/// its state goes to `*st`, and `*made` says whether this call made it.
/// -1 with `*error` set when it cannot.
int openOwnFile(const char* path, int flags, mode_t mode, struct stat* st, bool* made,
                Error* error);

/// Whether the lock file in state `lock`, which fileRefusal has nothing
/// against, is fit to give the turn to write in the log in state `log`: a
/// regular file that no one outside its owner and the log's group may
/// open.
bool lockFit(const struct stat& lock, const struct stat& log);

/// Whether a lock on the log itself, in state `log`, is as safe as the
/// lock file: no one outside its owner and group may open it.
bool logClosed(const struct stat& log);

#endif  // VARNOK_FILES_POSIX_H
