// What a port's name leads to on this machine, looked at before anything
// is opened: the device path for a configured name, and whether that is a
// console or a terminal of this machine rather than a serial port.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <wchar.h>

#include "platform-posix.h"
#include "tty-posix.h"

namespace {

// "COM" and one to nine digits fit an int; longer is a path.
const size_t kLongestComName = 12;

// The ttys the kernel writes its messages to ("ttyS0 tty0"), read once.
const char* activeConsoles() {
  static char active[256];
  static bool read = false;
  if (!read) readLine("/sys/class/tty/console/active", active, sizeof active);
  read = true;
  return active;
}

// Whether the device number `device` is that of a tty the kernel names in
// /sys/class/tty/console/active, which the console's bind mounts and links
// cannot hide.
bool consoleNumber(dev_t device) {
  char active[256];
  snprintf(active, sizeof active, "%s", activeConsoles());
  for (char* word = strtok(active, " "); word; word = strtok(nullptr, " ")) {
    char path[300], number[32];
    snprintf(path, sizeof path, "/sys/class/tty/%s/dev", word);
    readLine(path, number, sizeof number);
    unsigned high = 0, low = 0;
    if (sscanf(number, "%u:%u", &high, &low) == 2 && makedev(high, low) == device) return true;
  }
  return false;
}

// "tty0" to "tty63": the virtual consoles.
bool virtualConsoleName(const char* name) {
  if (strncmp(name, "tty", 3) != 0 || name[3] < '0' || name[3] > '9') return false;
  size_t digits = strspn(name + 3, "0123456789");
  return name[3 + digits] == 0 && digits <= 2 && atoi(name + 3) <= 63;
}

}  // namespace

bool isConsole(const char* name) {
  char active[256];
  snprintf(active, sizeof active, "%s", activeConsoles());
  for (char* word = strtok(active, " "); word; word = strtok(nullptr, " "))
    if (strcmp(word, name) == 0) return true;
  return false;
}

bool devicePath(const wchar_t* name, char* path, size_t capacity) {
  bool comName = (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'm' &&
                 name[3] >= L'1' && name[3] <= L'9' && wcslen(name) <= kLongestComName;
  for (size_t i = 4; comName && name[i]; ++i) comName = name[i] >= L'0' && name[i] <= L'9';
  if (comName) {
    // COM1 is the first serial port, /dev/ttyS0.
    long number = wcstol(name + 3, nullptr, 10);
    int written = snprintf(path, capacity, "/dev/ttyS%ld", number - 1);
    return written > 0 && size_t(written) < capacity;
  }
  return narrowPath(name, path, capacity);
}

ErrorKind consoleKind(const char* path) {
  // Links are followed to the name they lead to; a device named by its
  // path costs one look.
  char resolved[PATH_MAX];
  struct stat st;
  if (lstat(path, &st) != 0) return kErrorNone;  // the open says what is wrong
  if (!S_ISLNK(st.st_mode))
    snprintf(resolved, sizeof resolved, "%s", path);
  else if (!realpath(path, resolved) || stat(resolved, &st) != 0)
    return kErrorNone;
  const char* name = strncmp(resolved, "/dev/", 5) == 0 ? resolved + 5 : "";
  bool device = S_ISCHR(st.st_mode);
  unsigned high = device ? major(st.st_rdev) : 0, low = device ? minor(st.st_rdev) : 0;
  // /dev/console is 5:1; the kernel's console is wherever it says.
  // No pseudo-terminal (136 to 143) is ever the console.
  if (strcmp(name, "console") == 0 || isConsole(name) || (high == 5 && low == 1) ||
      (device && (high < 136 || high > 143) && consoleNumber(st.st_rdev)))
    return kErrorConsole;
  // /dev/tty (5:0), /dev/ptmx and /dev/pts/ptmx (5:2), tty0 to tty63 (4:0-63).
  if (strcmp(name, "tty") == 0 || strcmp(name, "ptmx") == 0 || strcmp(name, "pts/ptmx") == 0 ||
      virtualConsoleName(name) || (high == 5 && (low == 0 || low == 2)) || (high == 4 && low < 64))
    return kErrorTerminal;
  return kErrorNone;
}
