// What the POSIX platform files share among themselves, exposed too so that
// it can be tested without a device. Nothing outside the platform uses it.
#ifndef VARNOK_PLATFORM_POSIX_H
#define VARNOK_PLATFORM_POSIX_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "platform.h"

/// The kind of the errno value `code`, with the code kept for its words.
Error errorFrom(int code);

/// kErrorConsole or kErrorTerminal where the device at `path` (links
/// followed) is a console or terminal of this machine rather than a serial
/// port, known by its name and by its device number; kErrorNone otherwise.
/// Looked at before the device is ever opened: opening the console would
/// put the key messages among the kernel's.
ErrorKind consoleKind(const char* path);

/// Writes every byte to the non-blocking descriptor `fd`, retrying EINTR
/// and partial writes, and waits for room while it takes nothing, but not
/// for ever: kErrorStalled after kStallMilliseconds without progress.
/// (SIGPIPE is ignored: a far end that went away is an error here.)
bool writeAll(int fd, const unsigned char* bytes, size_t count, Error* error);

/// The device path for a configured port name: "COMn" (any letter case)
/// names /dev/ttyS(n-1); any other name is a path used as it stands. False
/// when the name is empty or the path does not fit.
bool devicePath(const wchar_t* name, char* path, size_t capacity);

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

/// The UTF-8 path for a wide file name, backslashes made slashes; false
/// when it is empty or does not fit.
bool narrowPath(const wchar_t* name, char* path, size_t capacity);

/// The UTF-8 text `text` as wide characters in `wide`, cut to capacity - 1
/// and terminated.
void widenInto(const char* text, wchar_t* wide, size_t capacity);

/// The UTF-8 text `text` as a new wide string (malloc), or nullptr when
/// there is no memory.
wchar_t* widenUtf8(const char* text);

/// Renders `when` as "Www Mmm dd hh:mm:ss yyyy" in English.
void formatTimeText(const struct tm* when, char text[25]);

/// Waits a moment before something held is tried again; false once
/// `deadline` (monotonicMilliseconds) has passed. errno is kept for the
/// caller's verdict.
bool pauseUntil(int64_t deadline);

/// Notes this moment as the run's arrival in `queue`, once: the first
/// time it asks, whether or not it can take a place yet.
void queueArrive(Queue* queue);

/// Takes the place in `queue` that the run's arrival gives on the file
/// open as `fd` (a device, a lock file), which the queue keeps from now on
/// (queueLeave closes it). Where the file takes no record locks the run
/// goes without a place in the order.
void queueJoinFile(Queue* queue, int fd);

/// Takes the place in the queue known by `key` (a far port's), once.
void queueJoinName(Queue* queue, const wchar_t* key);

/// Waits until no run that came earlier is in `queue` and takes the turn
/// there: false with kErrorBusy once `deadline` has passed, the place kept.
bool queueWait(Queue* queue, int64_t deadline, Error* error);

#endif  // VARNOK_PLATFORM_POSIX_H
