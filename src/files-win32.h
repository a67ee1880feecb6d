// The run's own files on Windows, as the platform's set-up facts look at
// them too.
#ifndef VARNOK_FILES_WIN32_H
#define VARNOK_FILES_WIN32_H

#include <windows.h>

#include "platform.h"

/// Opens the file of the run's `file` as CreateFileW would with `access`,
/// `share`, `disposition` and `flags`, but never through a link: a symbolic
/// link or a junction is opened as itself and refused (kErrorLink), and so
/// is a file with more names than one; anything but a file on disk is
/// kErrorNotRegular. INVALID_HANDLE_VALUE with `*error` set when it cannot.
HANDLE openOwnFile(const wchar_t* file, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   Error* error);

/// Whether the file open as `h` is a link: a reparse point that names
/// another file (a symbolic link, a junction); `*other` where it is a
/// reparse point of another kind (a cloud file's placeholder).
bool isLink(HANDLE h, bool* other);

#endif  // VARNOK_FILES_WIN32_H
