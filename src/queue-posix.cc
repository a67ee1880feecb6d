// The queue of runs waiting for one port, kept in the port's own record
// locks. flock, which keeps the turn, lets any waiter in next; runs are
// served in the order they came because each holds a POSIX write lock on
// one byte of the device, far past anything a driver reads, at an offset
// that is its arrival: the milliseconds since the machine started, then
// its pid for runs of the same millisecond. A run waits while any write
// lock below its own is held.
//
// Only a process that may write to the device can take a write lock on
// it, and only write locks are looked for: a user who may only read the
// port (a device left readable by all) and takes read locks or flock on it
// neither stalls nor reorders the queue (his flock does hold the turn, as
// another program's would: varnok --check names such a device). No file
// is shared, so no folder needs to be writable by all; the locks die with
// their process and with the descriptor's close, so a run that is killed
// or that gives up leaves no place behind. Two names of one port
// (/dev/ttyUSB0 and its by-id link) are one inode and meet in one queue.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform-posix.h"

namespace {

// 2^60: clear of any offset a driver or another program uses, with room
// below 2^63 for 2^40 milliseconds (34 years without a reboot) shifted
// past a 22-bit pid (the kernel's largest).
const off_t kQueueBase = off_t(1) << 60;
const int kPidBits = 22;
const int64_t kArrivalLimit = int64_t(1) << 40;

int queueFd = -1;  // the device, while it waits in the queue
off_t arrival = 0;
off_t place = 0;

// The monotonic clock of the machine, not of this process's time
// namespace: a run started in one (unshare --time) carries a clock shifted
// by its offset, and would take a place out of its order.
int64_t machineMilliseconds() {
  // "monotonic SECONDS NANOSECONDS" on the first line; no file before
  // Linux 5.6, and no offset then.
  char text[256] = "";
  int fd = open("/proc/self/timens_offsets", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : 0;
  if (fd >= 0) close(fd);
  text[n > 0 ? n : 0] = 0;
  long long seconds = 0, nanoseconds = 0;
  if (sscanf(text, "monotonic %lld %lld", &seconds, &nanoseconds) != 2) seconds = nanoseconds = 0;
  return monotonicMilliseconds() - (int64_t(seconds) * 1000 + nanoseconds / 1000000);
}

}  // namespace

void markArrival() {
  if (arrival) return;
  int64_t now = machineMilliseconds() % kArrivalLimit;
  arrival = kQueueBase + off_t(now << kPidBits | (getpid() & ((1 << kPidBits) - 1)));
}

void joinPortQueue(int fd) {
  markArrival();
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = arrival;
  range.l_len = 1;
  // No other run locks this byte: the lock is ours at once, or the file
  // system has no record locks (or a reader holds a read lock here) and
  // the run goes without a place.
  if (fcntl(fd, F_SETLK, &range) != 0) return;
  queueFd = fd;
  place = range.l_start;
}

bool earlierRunQueued() {
  if (queueFd < 0) return false;
  // Asked as a read lock, F_GETLK reports only write locks: those of runs,
  // or of another program that locks the whole device.
  struct flock range = {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kQueueBase;
  range.l_len = place - kQueueBase;
  return fcntl(queueFd, F_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

int queuedDevice() {
  return queueFd;
}

void leftQueueForPort() {
  // The lock stays with the open device until deviceClose.
  queueFd = -1;
}

void leavePortQueue() {
  if (queueFd >= 0) close(queueFd);  // which drops its lock
  queueFd = -1;
}

// The queue of this machine's runs for a network port, which has no device
// here to lock, is kept in names of abstract Unix sockets, which die with
// their process like the record locks: a run's place is a socket bound to
// "varnok-net-PORT#ARRIVAL", the turn one bound to "varnok-net-PORT" (PORT
// a hash of the name as configured, ARRIVAL as above, in hexadecimal).
// Earlier places are found in /proc/net/unix. Any user of this machine may
// bind such a name, as any may connect to the far port and hold it there;
// no one can hold up a run longer than its 10 seconds.
namespace {

int netPlace = -1, netTurn = -1;
char netName[48];  // "varnok-net-" and the port's hash

// A socket bound to the abstract name `name`, or -1 where it is taken.
int bindName(const char* name) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  size_t length = strlen(name);
  memcpy(address.sun_path + 1, name, length);  // the leading NUL: abstract
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Whether a place below this run's is bound: a run that came earlier.
bool earlierNetworkRun() {
  int fd = open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char prefix[64], buffer[8192 + 64];
  int prefixLength = snprintf(prefix, sizeof prefix, "@%s#", netName);
  unsigned long long mine = (unsigned long long)(arrival - kQueueBase);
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

}  // namespace

bool takeNetworkTurn(const wchar_t* name, int64_t deadline, Error* error) {
  markArrival();
  if (netPlace < 0) {
    // FNV-1a over the name's characters: a short name for any host.
    uint64_t hash = 14695981039346656037ull;
    for (const wchar_t* c = name; *c; ++c) hash = (hash ^ uint64_t(*c)) * 1099511628211ull;
    snprintf(netName, sizeof netName, "varnok-net-%016llx", (unsigned long long)hash);
    char place[80];
    snprintf(place, sizeof place, "%s#%016llx", netName,
             (unsigned long long)(arrival - kQueueBase));
    netPlace = bindName(place);
  }
  while (earlierNetworkRun() || (netTurn = bindName(netName)) < 0) {
    if (!pauseUntil(deadline)) {
      *error = Error{kErrorBusy, 0};
      return false;
    }
  }
  return true;
}

void leaveNetworkQueue() {
  if (netTurn >= 0) close(netTurn);
  if (netPlace >= 0) close(netPlace);
  netTurn = netPlace = -1;
}
