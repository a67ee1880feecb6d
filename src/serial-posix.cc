// The serial device on POSIX systems: termios, raw bytes, DTR up, every
// write bounded in time.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include "platform-posix.h"
#include "queue-posix.h"
#include "tty-posix.h"

namespace {

// A device is its file descriptor plus one, so that descriptor 0 (a
// program started with stdin closed) is not taken for no device.
int fdOf(Device device) {
  return int(device - 1);
}

// How long a run that found the port held exclusively waits, once it has
// opened it, before it looks for runs ahead of it: every run that arrived
// meanwhile opens it within a few tries of 20 ms, and takes its place in
// the order of arrival, not of who opened first.
const int64_t kSettleMilliseconds = 200;

// Opens the device node at `path`. EBUSY: another program set the tty's
// exclusive mode; it may let go before `deadline`, and `*waited` says it
// was met. Only a terminal device is a serial port: a setting that names a
// file (a bare "notes.txt" is a path here) must not have it overwritten.
int openNode(const char* path, Deadline deadline, bool* waited, Error* error) {
  // O_NONBLOCK: a modem line without carrier must not hold up the open.
  int fd;
  while ((fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EBUSY &&
         pauseUntil(deadline)) {
    *waited = true;
  }
  if (fd < 0) {
    *error = errorFrom(errno);
    // A folder is no more a port than a file is.
    if (error->kind == kErrorNotRegular) error->kind = kErrorNotSerial;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
    *error = Error{kErrorNotSerial, 0};
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Device deviceOpen(const wchar_t* name, Queue* queue, Deadline deadline, Error* error) {
  queueArrive(queue);
  if (!queue->place) {
    char path[4096];
    if (!devicePath(name, path, sizeof path)) {
      *error = errorFrom(name[0] ? ENAMETOOLONG : ENOENT);
      return kBadDevice;
    }
    *error = Error{consoleKind(path), 0};
    if (error->kind != kErrorNone) return kBadDevice;
    bool waited = false;
    int fd = openNode(path, deadline, &waited, error);
    if (fd < 0) return kBadDevice;
    queueJoinFile(queue, fd);
    Deadline settled = earlier(deadlineIn(kSettleMilliseconds), deadline);
    while (waited && pauseUntil(settled)) {
    }
  }
  // The turn is flock on the device. The tty's own exclusive mode
  // (TIOCEXCL) is not used: it outlives a killed run while anything else
  // holds the tty open, and would keep every later run out.
  if (!queueWait(queue, deadline, error)) return kBadDevice;
  // The device holds its place and turn from here until deviceClose.
  Device device = Device(queue->place);
  queue->place = queue->turn = 0;
  return device;
}

namespace {

// Raw bytes both ways at 9600 8N1: no echo, no line editing, no CR/LF
// mapping, no software flow control. A box that ignores XON/XOFF must
// never see the line held by a stray 0x13.
void makeRaw(struct termios* t) {
  t->c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                          IXANY | INPCK);
  t->c_oflag &= ~tcflag_t(OPOST);
  t->c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
  t->c_cflag &= ~tcflag_t(CRTSCTS);
#endif
  t->c_cflag |= CS8 | CLOCAL | CREAD;
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
  cfsetispeed(t, B9600);
  cfsetospeed(t, B9600);
}

}  // namespace

Error deviceConfigure(Device device, const wchar_t* definition) {
  // The tuner's settings are the only ones the program asks for.
  if (wcscmp(definition, L"9600,N,8,1") != 0) return Error{kErrorRefused, 0};
  int fd = fdOf(device);
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return errorFrom(errno);
  makeRaw(&t);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return errorFrom(errno);
  // DTR stays up while the port is open: the nearest thing to Windows' DTR
  // handshaking. Raised after tcsetattr, since some drivers reset the modem
  // lines there. A pseudo-terminal has no modem lines and answers ENOTTY.
  int dtr = TIOCM_DTR;
  ioctl(fd, TIOCMBIS, &dtr);
  return Error{kErrorNone, 0};
}

namespace {

// Waits until the device has sent what it holds, giving up when its queue
// makes no progress for kStallMilliseconds: tcdrain alone has no limit, and
// a real line held after the kernel took the bytes would hang the run.
bool drain(int fd, Error* error) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) queued = 0;  // no queue to watch
  int lastQueued = queued;
  int64_t lastProgress = monotonicMilliseconds();
  while (queued > 0) {
    if (queued < lastQueued) {
      lastQueued = queued;
      lastProgress = monotonicMilliseconds();
    } else if (monotonicMilliseconds() - lastProgress >= kStallMilliseconds) {
      *error = Error{kErrorStalled, 0};
      return false;
    }
    // A byte is about a millisecond at 9600 baud: look again when the
    // queue could be empty, but at least every 20 ms.
    struct timespec nap = {0, long(queued < 20 ? queued : 20) * 1000000L};
    nanosleep(&nap, nullptr);
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) queued = 0;
  }
  // The queue is empty; the driver's own wait for the last character to
  // leave the shift register is short and bounded.
  while (tcdrain(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOTTY || errno == EINVAL) break;
    *error = errorFrom(errno);
    return false;
  }
  return true;
}

}  // namespace

bool deviceWrite(Device device, const unsigned char* bytes, uint32_t count, Error* error) {
  // The pause after a digit starts once its message is on the wire.
  int fd = fdOf(device);
  return writeAll(fd, bytes, count, error) && drain(fd, error);
}

void deviceClose(Device device, bool stalled) {
  if (device == kNoDevice || device == kBadDevice) return;
  int fd = fdOf(device);
  // After a stall the line still holds bytes the drain gave up on, and
  // close would wait for them: a UART driver waits up to 30 s. Only then:
  // on a pseudo-terminal the flush would also take back what the far end
  // has not read yet.
  if (stalled) tcflush(fd, TCOFLUSH);
  // Which drops the turn and the place in the queue with it.
  close(fd);
}
