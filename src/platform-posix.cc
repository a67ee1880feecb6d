// The platform on POSIX systems, but for the serial device, its queue and
// the set-up facts: errors, text, files, our own profile reader's glue,
// waiting, a time text that does not depend on the locale, and the run
// log's file.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform-posix.h"
#include "profile.h"
#include "utf8.h"

const char kLogLineEnd[] = "\r\n";

Error errorFrom(int code) {
  ErrorKind kind = kErrorOther;
  switch (code) {
    case 0:
      kind = kErrorNone;
      break;
    case ENOENT:
    case ENODEV:
    case ENOTDIR:
      kind = kErrorNotFound;
      break;
    case EACCES:
    case EPERM:
      kind = kErrorDenied;
      break;
    case EBUSY:
      kind = kErrorBusy;
      break;
    case EISDIR:
      kind = kErrorNotRegular;
      break;
  }
  return Error{kind, (unsigned long)code};
}

void systemErrorText(unsigned long code, wchar_t* text, size_t capacity) {
  // The program never sets a locale: strerror speaks English.
  widenInto(strerror(int(code)), text, capacity);
}

void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor, which is this one.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) close(null);
  }
}

// Backslashes become slashes: the program names its files the Windows way,
// ".\\varnok.ini".
bool narrowPath(const wchar_t* name, char* path, size_t capacity) {
  size_t used = 0;
  for (const wchar_t* c = name; *c; ++c) {
    unsigned char bytes[4];
    size_t count = encodeUtf8(uint32_t(*c) == L'\\' ? '/' : uint32_t(*c), bytes);
    if (used + count >= capacity) return false;
    memcpy(path + used, bytes, count);
    used += count;
  }
  path[used] = 0;
  return used > 0;
}

void widenInto(const char* text, wchar_t* wide, size_t capacity) {
  struct Sink {
    wchar_t* next;
    wchar_t* end;
  } sink = {wide, wide + capacity - 1};
  EmitChar put = [](void* context, uint32_t c) {
    Sink* s = static_cast<Sink*>(context);
    if (s->next < s->end) *s->next++ = wchar_t(c);
  };
  Utf8Decoder decoder;
  utf8Start(&decoder);
  for (const char* p = text; *p; ++p) utf8Feed(&decoder, (unsigned char)*p, put, &sink);
  utf8Finish(&decoder, put, &sink);
  *sink.next = 0;
}

wchar_t* widenUtf8(const char* text) {
  // A character is never more than one byte's worth of wide characters.
  size_t capacity = strlen(text) + 1;
  wchar_t* wide = static_cast<wchar_t*>(malloc(capacity * sizeof(wchar_t)));
  if (wide) widenInto(text, wide, capacity);
  return wide;
}

int64_t monotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool pauseUntil(int64_t deadline) {
  int saved = errno;
  int64_t left = deadline - monotonicMilliseconds();
  if (left > 0) {
    struct timespec nap = {0, long(left < 20 ? left : 20) * 1000000L};
    nanosleep(&nap, nullptr);
  }
  errno = saved;
  return left > 0;
}

void sleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  struct timespec left = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

FileState fileState(const wchar_t* file, Error* error) {
  char path[4096];
  if (!narrowPath(file, path, sizeof path)) return kFileMissing;
  // Looked at before it is opened: opening a device has effects of its
  // own (a serial port raises its modem lines), and is no way to read
  // settings. The open then tells whether this user may read it.
  struct stat st;
  bool known = stat(path, &st) == 0;
  if (!known || S_ISREG(st.st_mode)) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      *error = errorFrom(errno);
      return errno == ENOENT ? kFileMissing : kFileUnreadable;
    }
    known = fstat(fd, &st) == 0;  // what was opened, if it changed since
    close(fd);
  }
  if (known && !S_ISREG(st.st_mode)) {
    *error = Error{kErrorNotRegular, S_ISDIR(st.st_mode) ? (unsigned long)EISDIR : 0};
    return kFileUnreadable;
  }
  return kFileReadable;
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
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  ProfileScan scan;
  profileScanStart(&scan, section, key);
  unsigned char chunk[4096];
  ssize_t n = 0;
  size_t total = 0;
  while (total < kProfileMaxBytes && (n = read(fd, chunk, sizeof chunk)) != 0) {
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

void formatTimeText(const struct tm* when, char text[25]) {
  // The program never sets a locale: strftime speaks the C locale's
  // English, and pads the day with a zero as ctime does on Windows. A year
  // past 9999 would not fit; its first 24 characters are kept.
  char rendered[64];
  if (strftime(rendered, sizeof rendered, "%a %b %d %H:%M:%S %Y", when) < 24)
    strcpy(rendered, "Thu Jan 01 00:00:00 1970");
  memcpy(text, rendered, 24);
  text[24] = 0;
}

void timeText(int64_t seconds, char text[25]) {
  time_t when = time_t(seconds);
  struct tm local;
  if (!localtime_r(&when, &local)) memset(&local, 0, sizeof local);
  formatTimeText(&local, text);
}

void localTimeText(char text[25]) {
  timeText(int64_t(time(nullptr)), text);
}

const char* runLogPath() {
  static char path[64];
  if (!path[0]) narrowPath(kRunLogFile, path, sizeof path);
  return path;
}

namespace {

bool regularOrFifo(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

// The lock beside the log, and whether this run holds it.
int lockFd = -1;

// The turn to write a record is flock on a file beside the log, not on the
// log: anyone who may read varnok.out could flock it, or take a read lock
// that keeps out every write lock. The lock file is open to exactly those
// who may write the log (read and write for each of owner, group and
// others that may write it, nothing for the rest), so no one else can
// open it to lock it. Where it cannot be made (a folder this user may not
// write to), or one there was made by someone else or is open to more,
// the turn is flock on the log itself, as readers of the log could take.
int openLogLock(const struct stat& log) {
  struct stat lock;
  char path[80];
  snprintf(path, sizeof path, "%s.lock", runLogPath());
  if (!S_ISREG(log.st_mode)) return -1;
  mode_t writers = log.st_mode & 0222;
  mode_t mode = writers | writers << 1;
  const int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  int fd = open(path, kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      // Made now: it belongs to the log's owner and group, as the log
      // does, as far as this user may give it away.
      if (fchown(fd, log.st_uid, log.st_gid) != 0) (void)!fchown(fd, uid_t(-1), log.st_gid);
      (void)!fchmod(fd, mode);
    } else if (errno == EEXIST) {
      fd = open(path, kFlags);  // another run made it a moment ago
    }
  }
  if (fd < 0) return -1;
  // Made by the log's owner, root, this user, or a member of a group that
  // may write the log, and open to no one more.
  bool ours = fstat(fd, &lock) == 0 && S_ISREG(lock.st_mode) &&
              (lock.st_mode & 0666 & ~mode) == 0 &&
              (lock.st_uid == log.st_uid || lock.st_uid == 0 || lock.st_uid == geteuid() ||
               ((log.st_mode & S_IWGRP) && lock.st_gid == log.st_gid));
  if (!ours) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes the turn to write in the log open as `fd`, whose state is `log`,
// waiting until `deadline`; false when another run kept it.
bool takeLogTurn(int fd, const struct stat& log, int64_t deadline) {
  lockFd = openLogLock(log);
  if (lockFd < 0) lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  while (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;  // a file system without locks
    if (!pauseUntil(deadline)) {
      close(lockFd);
      lockFd = -1;
      return false;
    }
  }
  return true;
}

}  // namespace

FILE* openRunLog(bool create, uint32_t patience, Error* error) {
  int64_t deadline = monotonicMilliseconds() + patience;
  // Looked at before it is opened: opening a device has effects of its own
  // (a tty raises its modem lines), and closing the tuner's own port here
  // would drop this run's record locks on it, its place in the queue.
  struct stat st;
  bool there = stat(runLogPath(), &st) == 0;
  bool fifo = there && S_ISFIFO(st.st_mode);
  if (there && !regularOrFifo(st)) {
    *error = Error{kErrorNotRegular, S_ISDIR(st.st_mode) ? (unsigned long)EISDIR : 0};
    return nullptr;
  }
  // O_NONBLOCK: a FIFO named varnok.out must not hold the run (and the
  // port) until a reader comes; with none the open fails (ENXIO), and a
  // full one fails the write, which the run reports. A file is opened for
  // reading too, where the user may, to see how the last record ended; a
  // FIFO never: open for reading, it would be its own reader, and take the
  // record to nowhere.
  int flags = O_APPEND | (create ? O_CREAT : 0) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = fifo ? -1 : open(runLogPath(), O_RDWR | flags, 0666);
  if (fifo || (fd < 0 && errno == EACCES)) fd = open(runLogPath(), O_WRONLY | flags, 0666);
  if (fd >= 0 &&
      (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (fifo && S_ISFIFO(st.st_mode))))) {
    close(fd);  // changed since it was looked at
    *error = Error{kErrorNotRegular, 0};
    return nullptr;
  }
  if (fd < 0) {
    *error = errorFrom(errno);
    return nullptr;
  }
  if (!takeLogTurn(fd, st, deadline)) {
    *error = Error{kErrorBusy, 0};
    close(fd);
    return nullptr;
  }
  FILE* log = fdopen(fd, "a");
  if (!log) {
    *error = errorFrom(errno);
    closeRunLog(nullptr);
    close(fd);
  }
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

void closeRunLog(FILE* log) {
  if (log) fclose(log);
  if (lockFd >= 0) close(lockFd);  // which gives up the turn
  lockFd = -1;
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
