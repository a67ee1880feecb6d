// The queue of this machine's runs for a thing they take turns on, in the
// order they came. A run's arrival is the milliseconds since the machine
// started, then its pid for runs of the same millisecond. What holds a
// place, and the turn, dies with the process that holds it and with the
// descriptor's close, so a run that is killed or that gives up leaves no
// place behind; no file is shared, so no folder needs to be writable by
// all.
//
// A file (a serial device, the run log's lock): a run's place is a POSIX
// write lock on one byte of it, far past anything a driver reads, at an
// offset that is its arrival; a run waits while any write lock below its
// own is held. The turn is flock on it: it holds against every process,
// root included, and any waiter may take it next, so the order is the
// places'. Only a process that may write the file can take a write lock
// on it, and only write locks are looked for: a user who may only read it
// and takes read locks or flock there neither stalls nor reorders the
// queue (his flock does hold the turn, as another program's would). Two
// names of one file are one inode and meet in one queue.
//
// A far port, which has no file here to lock: a run's place is an abstract
// Unix socket bound to "varnok-KEY#ARRIVAL" (in hexadecimal), the turn one
// bound to "varnok-KEY"; places are found in /proc/net/unix. Any user of
// this machine may bind such a name, as any may connect to the far port and
// hold it there; no one can hold up a run longer than its 10 seconds.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wchar.h>

#include "platform-posix.h"
#include "queue-posix.h"

namespace {

// 2^60: clear of any offset a driver or another program uses, with room
// below 2^63 for 2^40 milliseconds (34 years without a reboot) shifted
// past a 22-bit pid (the kernel's largest).
const off_t kQueueBase = off_t(1) << 60;
const int kPidBits = 22;
const int64_t kArrivalLimit = int64_t(1) << 40;

// The monotonic clock of the machine, not of this process's time
// namespace: a run started in one (unshare --time) carries a clock shifted
// by its offset, and would take a place out of its order.
int64_t machineMilliseconds() {
  // The offset is the process's for its life, so it is read once for all
  // its queues: a fact of the process, kept here, not a run's state.
  static bool known = false;
  static int64_t offset = 0;
  if (!known) {
    // "monotonic SECONDS NANOSECONDS" on the first line; no file before
    // Linux 5.6, and no offset then.
    char text[256] = "";
    int fd = open("/proc/self/timens_offsets", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : 0;
    if (fd >= 0) close(fd);
    text[n > 0 ? n : 0] = 0;
    long long seconds = 0, nanoseconds = 0;
    if (sscanf(text, "monotonic %lld %lld", &seconds, &nanoseconds) == 2)
      offset = int64_t(seconds) * 1000 + nanoseconds / 1000000;
    known = true;
  }
  return monotonicMilliseconds() - offset;
}

int fdOf(intptr_t hold) {
  return int(hold - 1);
}

// The queue's name, "varnok-KEY", and its length.
size_t queueName(const Queue& queue, char* name, size_t capacity) {
  size_t used = size_t(snprintf(name, capacity, "varnok-"));
  for (const wchar_t* c = queue.key; *c && used + 1 < capacity; ++c) name[used++] = char(*c);
  name[used] = 0;
  return used;
}

// A socket bound to the abstract name `name`, or -1 where it is taken.
int bindName(const char* name) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  size_t length = strnlen(name, sizeof address.sun_path - 1);
  memcpy(address.sun_path + 1, name, length);  // the leading NUL: abstract
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Whether a place below this run's is bound to the queue's name.
bool earlierNamed(const Queue& queue) {
  int fd = open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char prefix[96], buffer[8192 + 96];
  prefix[0] = '@';
  size_t prefixLength = queueName(queue, prefix + 1, sizeof prefix - 2) + 1;
  prefix[prefixLength++] = '#';
  prefix[prefixLength] = 0;
  unsigned long long mine = (unsigned long long)(queue.arrival - kQueueBase);
  bool earlier = false;
  size_t kept = 0;
  ssize_t n;
  // Lines may cross the reads: the tail of one read starts the next.
  while (!earlier && (n = read(fd, buffer + kept, sizeof buffer - 1 - kept)) > 0) {
    buffer[kept + size_t(n)] = 0;
    char* line = buffer;
    for (char* end; (end = strchr(line, '\n')); line = end + 1) {
      *end = 0;
      const char* at = strstr(line, prefix);
      unsigned long long theirs = 0;
      if (at && sscanf(at + prefixLength, "%llx", &theirs) == 1 && theirs < mine) earlier = true;
    }
    kept = strlen(line);
    memmove(buffer, line, kept);
    if (kept > 8192) kept = 0;  // no line of ours is that long
  }
  close(fd);
  return earlier;
}

// Whether a write lock below this run's place is held on the file.
bool earlierLocked(const Queue& queue) {
  // Asked as a read lock, F_GETLK reports only write locks: those of runs,
  // or of another program that locks the whole file.
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kQueueBase;
  range.l_len = off_t(queue.arrival) - kQueueBase;
  return fcntl(fdOf(queue.place), F_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// Takes the turn now if it is free.
bool takeTurnNow(Queue* queue) {
  if (queue->key[0]) {
    char name[96];
    queueName(*queue, name, sizeof name);
    int fd = bindName(name);
    if (fd >= 0) queue->turn = fd + 1;
    return fd >= 0;
  }
  if (flock(fdOf(queue->place), LOCK_EX | LOCK_NB) == 0) {
    queue->turn = queue->place;
    return true;
  }
  // A file system without locks gives no turn to wait for.
  return errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace

void queueArrive(Queue* queue) {
  if (queue->arrival) return;
  int64_t now = machineMilliseconds() % kArrivalLimit;
  queue->arrival = kQueueBase + off_t(now << kPidBits | (getpid() & ((1 << kPidBits) - 1)));
}

void queueJoinFile(Queue* queue, int fd) {
  queueArrive(queue);
  queue->key[0] = 0;
  queue->place = fd + 1;
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = off_t(queue->arrival);
  range.l_len = 1;
  // No other run locks this byte: the lock is ours at once, or the file
  // system has no record locks (or a reader holds a read lock here) and
  // the run goes without a place in the order.
  queue->inLine = fcntl(fd, F_SETLK, &range) == 0;
}

void queueJoinName(Queue* queue, const wchar_t* key) {
  queueArrive(queue);
  if (queue->place || queue->turn) return;
  const size_t kLast = sizeof queue->key / sizeof queue->key[0] - 1;
  wcsncpy(queue->key, key, kLast);
  queue->key[kLast] = 0;
  char name[128];
  size_t used = queueName(*queue, name, sizeof name - 20);
  snprintf(name + used, sizeof name - used, "#%016llx",
           (unsigned long long)(queue->arrival - kQueueBase));
  int fd = bindName(name);
  queue->place = fd + 1;
  queue->inLine = fd >= 0;
}

bool queueWait(Queue* queue, Deadline deadline, Error* error) {
  if (queue->turn) return true;
  while ((queue->inLine && (queue->key[0] ? earlierNamed(*queue) : earlierLocked(*queue))) ||
         !takeTurnNow(queue)) {
    if (!pauseUntil(deadline)) {
      *error = Error{kErrorBusy, 0};  // the place is kept for a later call
      return false;
    }
  }
  return true;
}

void queueLeave(Queue* queue) {
  // Closing the descriptor drops its locks.
  if (queue->turn && queue->turn != queue->place) close(fdOf(queue->turn));
  if (queue->place) close(fdOf(queue->place));
  queue->turn = queue->place = 0;
  queue->inLine = false;
}

bool takeNamedTurn(Queue* queue, const wchar_t* key, Deadline deadline, Error* error) {
  queueJoinName(queue, key);
  return queueWait(queue, deadline, error);
}
