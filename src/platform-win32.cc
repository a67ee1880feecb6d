// The base of the platform on Windows, which its other files share: the
// system's errors and their words, the standard streams, time and waiting.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include "platform-win32.h"

Error errorFrom(unsigned long code) {
  ErrorKind kind = kErrorOther;
  switch (code) {
    case ERROR_SUCCESS:
      kind = kErrorNone;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      kind = kErrorNotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      kind = kErrorDenied;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      kind = kErrorBusy;
      break;
  }
  return Error{kind, code};
}

void systemErrorText(unsigned long code, wchar_t* text, size_t capacity) {
  // English first: the run log holds one byte per character, and a message
  // in another script would come out as question marks.
  const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(kFlags, NULL, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                text, DWORD(capacity), NULL);
  if (length == 0) length = FormatMessageW(kFlags, NULL, code, 0, text, DWORD(capacity), NULL);
  // The system's messages end in CR LF and a full stop; one line is wanted.
  while (length && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                    text[length - 1] == L'.' || text[length - 1] == L' '))
    text[--length] = 0;
  if (length == 0) _snwprintf(text, capacity, L"error %lu", code);
}

void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    int null = _open("NUL", _O_RDWR);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
}

void sleepMilliseconds(uint32_t milliseconds) {
  Sleep(milliseconds);
}

int64_t monotonicMilliseconds() {
  return int64_t(GetTickCount64());
}

void timeText(int64_t seconds, char text[25]) {
  // The 64-bit forms: time and ctime of the 32-bit runtime end in 2038.
  __time64_t currTime = seconds;
  // ctime gives "Www Mmm dd hh:mm:ss yyyy\n", the day zero-padded; the line
  // feed is not wanted.
  const char* rendered = _ctime64(&currTime);
  if (!rendered || strlen(rendered) < 24) rendered = "Thu Jan 01 00:00:00 1970";
  memcpy(text, rendered, 24);
  text[24] = 0;
}

void localTimeText(char text[25]) {
  timeText(_time64(NULL), text);
}
