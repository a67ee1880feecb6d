// What a port's name leads to on POSIX systems, looked at before anything
// is opened.
#ifndef VARNOK_TTY_POSIX_H
#define VARNOK_TTY_POSIX_H

#include <stddef.h>

#include "platform.h"

/// The device path for a configured port name: "COMn" (any letter case)
/// names /dev/ttyS(n-1); any other name is a path used as it stands. False
/// when the name is empty or the path does not fit.
bool devicePath(const wchar_t* name, char* path, size_t capacity);

/// kErrorConsole or kErrorTerminal where the device at `path` (links
/// followed) is a console or terminal of this machine rather than a serial
/// port, known by its name and by its device number; kErrorNone otherwise.
/// Looked at before the device is ever opened: opening the console would
/// put the key messages among the kernel's.
ErrorKind consoleKind(const char* path);

/// Whether the tty `name` ("ttyS0") is the system console, or one of them.
bool isConsole(const char* name);

#endif  // VARNOK_TTY_POSIX_H
