// The base of the POSIX platform, which its other files share: errors,
// text, time and waiting. Exposed too so that it can be tested without a
// device; nothing outside the platform uses it.
#ifndef VARNOK_PLATFORM_POSIX_H
#define VARNOK_PLATFORM_POSIX_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "platform.h"

/// The kind of the errno value `code`, with the code kept for its words.
Error errorFrom(int code);

/// Writes every byte to the non-blocking descriptor `fd`, retrying EINTR
/// and partial writes, and waits for room while it takes nothing, but not
/// for ever: kErrorStalled after kStallMilliseconds without progress.
/// (SIGPIPE is ignored: a far end that went away is an error here.)
bool writeAll(int fd, const unsigned char* bytes, size_t count, Error* error);

/// The first line of a small file of the system's (sysfs), "" when there
/// is none.
void readLine(const char* path, char* line, size_t capacity);

/// The UTF-8 path for a wide file name, backslashes made slashes; false
/// when it is empty or does not fit.
bool narrowPath(const wchar_t* name, char* path, size_t capacity);

/// The UTF-8 text `text` as wide characters in `wide`, cut to capacity - 1
/// and terminated.
void widenInto(const char* text, wchar_t* wide, size_t capacity);

/// The UTF-8 text `text` as a new wide string (malloc), or nullptr when
/// there is no memory.
wchar_t* widenUtf8(const char* text);

/// Renders `when` as "Www Mmm dd hh:mm:ss yyyy" in English.
void formatTimeText(const struct tm* when, char text[25]);

/// Waits a moment before something held is tried again; false once
/// `deadline` (monotonicMilliseconds) has passed. errno is kept for the
/// caller's verdict.
bool pauseUntil(Deadline deadline);

#endif  // VARNOK_PLATFORM_POSIX_H
