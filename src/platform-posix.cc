// The base of the platform on POSIX systems, which its other files share:
// errors, text, time and waiting, the writes with a bound, and small
// files of the system's own (sysfs).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform-posix.h"
#include "utf8.h"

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

bool pauseUntil(Deadline deadline) {
  int saved = errno;
  int64_t left = timeLeft(deadline);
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

bool writeAll(int fd, const unsigned char* bytes, size_t count, Error* error) {
  size_t done = 0;
  int64_t lastProgress = monotonicMilliseconds();
  while (done < count) {
    ssize_t n = write(fd, bytes + done, count - done);
    if (n > 0) {
      done += size_t(n);
      lastProgress = monotonicMilliseconds();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errorFrom(errno);
      return false;
    }
    int64_t left = kStallMilliseconds - (monotonicMilliseconds() - lastProgress);
    if (left <= 0) {
      *error = Error{kErrorStalled, 0};
      return false;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, int(left)) < 0 && errno != EINTR) {
      *error = errorFrom(errno);
      return false;
    }
  }
  return true;
}

void readLine(const char* path, char* line, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  ssize_t n = fd >= 0 ? read(fd, line, capacity - 1) : 0;
  if (fd >= 0) close(fd);
  line[n > 0 ? n : 0] = 0;
  line[strcspn(line, "\n")] = 0;
}
