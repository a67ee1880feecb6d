// The base of the Windows platform, which its other files share.
#ifndef VARNOK_PLATFORM_WIN32_H
#define VARNOK_PLATFORM_WIN32_H

#include <windows.h>

#include "platform.h"

/// The kind of the GetLastError code `code`, with the code kept for its
/// words.
Error errorFrom(unsigned long code);

#endif  // VARNOK_PLATFORM_WIN32_H
