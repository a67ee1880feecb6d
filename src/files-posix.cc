// Files on POSIX systems: the run's own files, never through a link nor
// another user's; our own profile reader's glue; and the run log, its
// turn in the queue of runs, and the process that goes on apart.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files-posix.h"
#include "platform-posix.h"
#include "profile.h"
#include "queue-posix.h"

const char kLogLineEnd[] = "\r\n";

namespace {

// Whether a file of `uid`'s in the working directory is one the folder
// trusts: this user's, root's, the folder's owner's, or where the folder
// lets its group write, a member's. Anyone else could only have put it
// there because the folder lets every user write (a shared or temporary
// folder), and may have planted it for this run to write into or wait on.
bool trusted(uid_t uid) {
  struct stat folder;
  if (uid == 0 || uid == geteuid() || stat(".", &folder) != 0 || uid == folder.st_uid) return true;
  return (folder.st_mode & S_IWGRP) && memberOf(uid, folder.st_gid);
}

}  // namespace

bool memberOf(uid_t uid, gid_t gid) {
  // More groups than any real set-up gives one user; getgrouplist says
  // when there are more, and then the answer is no.
  gid_t groups[256];
  int count = 256;
  struct passwd* user = getpwuid(uid);
  if (!user || getgrouplist(user->pw_name, user->pw_gid, groups, &count) < 0) return false;
  for (int i = 0; i < count; ++i)
    if (groups[i] == gid) return true;
  return false;
}

Error fileRefusal(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Error{kErrorLink, 0};
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
    return Error{kErrorNotRegular, S_ISDIR(st.st_mode) ? (unsigned long)EISDIR : 0};
  // A second name of a file elsewhere writes there: a hard link is a link.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return Error{kErrorLink, 0};
  if (!trusted(st.st_uid)) return Error{kErrorStranger, 0};
  return Error{kErrorNone, 0};
}

namespace {

// fileRefusal, and a FIFO for anything but writing alone: for reading it
// would wait for a writer, or be its own reader for what is written.
Error refusalFor(const struct stat& st, int flags) {
  Error error = fileRefusal(st);
  if (error.kind == kErrorNone && S_ISFIFO(st.st_mode) && (flags & O_ACCMODE) != O_WRONLY)
    error = Error{kErrorNotRegular, 0};
  return error;
}

}  // namespace

int openOwnFile(const char* path, int flags, mode_t mode, struct stat* st, bool* made,
                Error* error) {
  *made = false;
  // Looked at before it is opened: opening a device has effects of its own
  // (a tty raises its modem lines; closing the tuner's port here would drop
  // this run's locks on it).
  bool there = lstat(path, st) == 0;
  if (there && S_ISFIFO(st->st_mode) && (flags & O_ACCMODE) == O_RDWR)
    flags = (flags & ~O_ACCMODE) | O_WRONLY;
  if (there && (*error = refusalFor(*st, flags)).kind != kErrorNone) return -1;
  // Never through a link, nor one put there since it was looked at: a link
  // fails the open (ELOOP), and so does making a file where a dangling one
  // points, which O_EXCL never follows.
  const int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool create = !there && (flags & O_CREAT);
  int fd = create ? open(path, flags | kFlags | O_EXCL, mode) : -1;
  *made = fd >= 0;
  // EEXIST: another run made it a moment ago, or it is a dangling link.
  if (!*made && (!create || errno == EEXIST)) fd = open(path, (flags & ~O_CREAT) | kFlags);
  if (fd < 0) {
    *error = errno == ELOOP ? Error{kErrorLink, 0} : errorFrom(errno);
    return -1;
  }
  // What was opened is what was looked at, or is looked at now.
  struct stat opened;
  bool same = fstat(fd, &opened) == 0 &&
              (!there || (opened.st_dev == st->st_dev && opened.st_ino == st->st_ino));
  *error = !same   ? Error{kErrorNotRegular, 0}
           : there ? Error{kErrorNone, 0}
                   : refusalFor(opened, flags);
  if (error->kind != kErrorNone) {
    close(fd);  // changed since it was looked at
    return -1;
  }
  *st = opened;
  return fd;
}

FileState fileState(const wchar_t* file, Error* error) {
  char path[4096];
  if (!narrowPath(file, path, sizeof path)) return kFileMissing;
  // Opened to see whether this user may read it.
  struct stat st;
  bool made = false;
  int fd = openOwnFile(path, O_RDONLY, 0, &st, &made, error);
  if (fd >= 0) {
    close(fd);
    return kFileReadable;
  }
  return error->code == ENOENT ? kFileMissing : kFileUnreadable;
}

uint32_t readProfileString(const wchar_t* section, const wchar_t* key, wchar_t* value,
                           uint32_t capacity, const wchar_t* file) {
  if (capacity) value[0] = 0;
  char path[4096];
  if (!narrowPath(file, path, sizeof path)) return 0;
  // Without waiting: a FIFO would hold the open until a writer came, and a
  // device such as /dev/zero never ends. Only a regular file is read, and
  // only its first kProfileMaxBytes, so that the answer comes in time;
  // a device is not even opened.
  struct stat st;
  bool made = false;
  Error error = {kErrorNone, 0};
  int fd = openOwnFile(path, O_RDONLY, 0, &st, &made, &error);
  if (fd < 0) return 0;
  ProfileScan scan;
  profileScanStart(&scan, section, key);
  unsigned char chunk[4096];
  ssize_t n = 0;
  size_t total = 0;
  // A regular file ends at its size: no read is spent to find its end.
  size_t size = size_t(st.st_size) < kProfileMaxBytes ? size_t(st.st_size) : kProfileMaxBytes;
  while (total < size && (n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    total += size_t(n);
    if (profileScanFeed(&scan, chunk, size_t(n))) break;
  }
  close(fd);
  // A file that fails half-way (a bad disk) gives no value rather than one
  // read from part of it.
  if (n < 0) return 0;
  return profileScanFinish(&scan, value, capacity);
}

const char* runLogPath() {
  static char path[64];
  if (!path[0]) narrowPath(kRunLogFile, path, sizeof path);
  return path;
}

const char* runLogLockPath() {
  static char path[64];
  if (!path[0]) narrowPath(kRunLogLockFile, path, sizeof path);
  return path;
}

bool lockFit(const struct stat& lock, const struct stat& log) {
  return S_ISREG(lock.st_mode) && (lock.st_mode & 0007) == 0 &&
         ((lock.st_mode & 0070) == 0 || lock.st_gid == log.st_gid);
}

bool logClosed(const struct stat& log) {
  return (log.st_mode & 0006) == 0;
}

namespace {

// The turn to write a record is flock on a file beside the log, not on the
// log: anyone who may read varnok.out could flock it, or take a read lock
// that keeps out every write lock. The lock file is open to the log's
// owner and, where the log's group may write it, that group: no one else
// can open it to lock it. -1 with `*error` set where there is none fit
// for that.
int openLogLock(const struct stat& log, Error* error) {
  struct stat lock;
  bool made = false;
  int fd = openOwnFile(runLogLockPath(), O_WRONLY | O_CREAT, 0600, &lock, &made, error);
  if (fd >= 0 && made) {
    // It belongs to the log's owner and group, as far as this user may
    // give it away; the group may use it where it may write the log.
    if (fchown(fd, log.st_uid, log.st_gid) != 0) (void)!fchown(fd, uid_t(-1), log.st_gid);
    bool shared = (log.st_mode & S_IWGRP) && fstat(fd, &lock) == 0 && lock.st_gid == log.st_gid;
    (void)!fchmod(fd, S_IRUSR | S_IWUSR | (shared ? S_IRGRP | S_IWGRP : 0));
  }
  if (fd >= 0 && !made && !lockFit(lock, log)) {
    *error = Error{kErrorNoSafeTurn, 0};
    close(fd);
    return -1;
  }
  return fd;
}

// Takes the turn in `turn` to write in the log open as `fd`, whose state
// is `log`, waiting until `deadline`: kErrorBusy when runs ahead kept it.
// The place and the turn are on the lock file; where no lock file fit for
// them can be had (a folder this user may not write to), on the log
// itself, but only where no one outside its owner and group may open it;
// else kErrorNoSafeTurn.
Error takeLogTurn(int fd, const struct stat& log, Queue* turn, Deadline deadline) {
  Error error = {kErrorNone, 0};
  int lockFd = openLogLock(log, &error);
  if (lockFd < 0 && !logClosed(log)) return Error{kErrorNoSafeTurn, error.code};
  if (lockFd < 0) lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lockFd < 0) return Error{kErrorNone, 0};  // no descriptor left to lock: no turn
  queueJoinFile(turn, lockFd);
  if (queueWait(turn, deadline, &error)) return error;
  queueLeave(turn);
  return error;
}

// A log that root makes belongs to the folder's owner, as one the
// folder's owner made would: root's run must not lock the recorder out of
// its own log, and the lock made next follows the log.
void giveToFolderOwner(int fd, struct stat* log) {
  struct stat folder;
  if (geteuid() != 0 || stat(".", &folder) != 0 || folder.st_uid == 0) return;
  if (fchown(fd, folder.st_uid, folder.st_gid) == 0) {
    log->st_uid = folder.st_uid;
    log->st_gid = folder.st_gid;
  }
}

}  // namespace

FILE* openRunLog(bool create, Queue* turn, Deadline deadline, Error* error) {
  // O_NONBLOCK (openOwnFile's): a FIFO named varnok.out must not hold the
  // run (and the port) until a reader comes; with none the open fails
  // (ENXIO), and a full one fails the write, which the run reports. A file
  // is opened for reading too, where the user may, to see how the last
  // record ended.
  struct stat st;
  bool made = false;
  int flags = O_APPEND | (create ? O_CREAT : 0);
  int fd = openOwnFile(runLogPath(), O_RDWR | flags, 0666, &st, &made, error);
  if (fd < 0 && error->kind == kErrorDenied)
    fd = openOwnFile(runLogPath(), O_WRONLY | flags, 0666, &st, &made, error);
  if (fd < 0) return nullptr;
  if (made) giveToFolderOwner(fd, &st);
  *error = takeLogTurn(fd, st, turn, deadline);
  if (error->kind != kErrorNone) {
    close(fd);
    return nullptr;
  }
  FILE* log = fdopen(fd, "a");
  if (!log) {
    *error = errorFrom(errno);
    closeRunLog(nullptr, turn);
    close(fd);
    return nullptr;
  }
  // A buffer of its own, so that the runtime need not look at the file to
  // size one; every line is flushed as it is written anyway. One log is
  // open at a time.
  static char buffer[1024];
  setvbuf(log, buffer, _IOFBF, sizeof buffer);
  return log;
}

void endCutLine(FILE* log) {
  unsigned char last = '\n';
  struct stat st;
  int fd = fileno(log);
  // A log open for writing only (a user who may not read it) is taken to
  // end well.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n')
    return;
  fputs(last == '\r' ? "\n" : "\r\n", log);
  fflush(log);
}

void closeRunLog(FILE* log, Queue* turn) {
  if (log) fclose(log);
  queueLeave(turn);
}

bool takesLineNow(FILE* stream) {
  struct pollfd p = {fileno(stream), POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

Apart continueApart() {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return kApartFailed;
  if (pid > 0) return kApartCaller;
  // The caller's pipes close with the caller; its terminal's and its
  // process group's signals are no longer ours.
  setsid();
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; null >= 0 && fd <= 2; ++fd) dup2(null, fd);
  if (null > 2) close(null);
  return kApartHelper;
}
