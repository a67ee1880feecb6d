// What the Windows platform files share among themselves.
#ifndef VARNOK_PLATFORM_WIN32_H
#define VARNOK_PLATFORM_WIN32_H

#include <windows.h>

#include "platform.h"

/// The kind of the GetLastError code `code`, with the code kept for its
/// words.
Error errorFrom(unsigned long code);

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

/// Takes the place in the queue known by `key` ("port-COM5"), once: the
/// run's arrival.
void queueJoinName(Queue* queue, const wchar_t* key);

/// Waits until no run that came earlier is in `queue`: false with
/// kErrorBusy once `deadline` has passed, the place kept. The head of the
/// queue has the turn.
bool queueWait(Queue* queue, int64_t deadline, Error* error);

#endif  // VARNOK_PLATFORM_WIN32_H
