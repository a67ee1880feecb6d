// The serial device on Windows: the Win32 serial services.
#include <windows.h>

#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "platform-win32.h"
#include "queue-win32.h"

namespace {

// "COM5", "com5" and "\\.\COM5" are one port and one queue, "port-COM5".
// An object name may hold no backslash after its namespace.
void portKey(const wchar_t* port, wchar_t* key, size_t capacity) {
  if (wcsncmp(port, L"\\\\.\\", 4) == 0) port += 4;
  size_t used = _snwprintf(key, capacity - 1, L"port-");
  for (; *port && used + 1 < capacity; ++port, ++used)
    key[used] = *port == L'\\' ? L'/' : towupper(*port);
  key[used] = 0;
}

}  // namespace

Device deviceOpen(const wchar_t* name, Queue* queue, Deadline deadline, Error* error) {
  wchar_t key[sizeof queue->key / sizeof queue->key[0]];
  portKey(name, key, sizeof key / sizeof key[0]);
  queueJoinName(queue, key);
  if (!queueWait(queue, deadline, error)) return kBadDevice;
  // Through the device namespace, so that COM10 and above open too; a name
  // that already is a device path is used as it stands.
  wchar_t path[4 + 260];
  if (wcsncmp(name, L"\\\\.\\", 4) == 0)
    wcsncpy(path, name, 263);
  else
    _snwprintf(path, 263, L"\\\\.\\%ls", name);
  path[263] = 0;
  HANDLE h;
  // Another program holding the port makes the open fail with access
  // denied; it may let go before the deadline.
  while ((h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL)) ==
             INVALID_HANDLE_VALUE &&
         GetLastError() == ERROR_ACCESS_DENIED && timeLeft(deadline))
    Sleep(50);
  if (h == INVALID_HANDLE_VALUE) {
    *error = errorFrom(GetLastError());
    // A port another program holds refuses access, as does a folder.
    DWORD attributes = GetFileAttributesW(path);
    if (error->kind == kErrorDenied)
      error->kind = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                        ? kErrorNotSerial
                        : kErrorBusy;
    return kBadDevice;
  }
  // "\\.\C:\notes.txt" opens the file: the messages would overwrite it.
  // NUL, CON and LPT1 are character devices too, but have no line
  // settings: only a device that gives its DCB is a serial port.
  DCB current;
  memset(&current, 0, sizeof current);
  current.DCBlength = sizeof current;
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &current)) {
    CloseHandle(h);
    *error = Error{kErrorNotSerial, 0};
    return kBadDevice;
  }
  return Device(h);
}

Error deviceConfigure(Device device, const wchar_t* definition) {
  DCB dcb;
  memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;  // 28 bytes
  if (!BuildCommDCBW(definition, &dcb)) return Error{kErrorRefused, 0};
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  if (!SetCommState(HANDLE(device), &dcb)) return errorFrom(GetLastError());
  // Without a time-out a write on a line that takes nothing never ends.
  // Reads are never made; they would return at once.
  COMMTIMEOUTS timeouts;
  memset(&timeouts, 0, sizeof timeouts);
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = 2;  // a byte is about 1 ms at 9600 baud
  timeouts.WriteTotalTimeoutConstant = kStallMilliseconds;
  if (!SetCommTimeouts(HANDLE(device), &timeouts)) return errorFrom(GetLastError());
  return Error{kErrorNone, 0};
}

bool deviceWrite(Device device, const unsigned char* bytes, uint32_t count, Error* error) {
  OVERLAPPED osWrite;
  memset(&osWrite, 0, sizeof osWrite);
  osWrite.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (osWrite.hEvent == NULL) {
    *error = errorFrom(GetLastError());
    return false;
  }
  DWORD dwWritten = 0;
  bool done;
  if (WriteFile(HANDLE(device), bytes, count, &dwWritten, &osWrite)) {
    done = true;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    done = GetOverlappedResult(HANDLE(device), &osWrite, &dwWritten, TRUE) != 0;
  } else {
    done = false;
  }
  if (!done) *error = errorFrom(GetLastError());
  CloseHandle(osWrite.hEvent);
  // A write that fell short ran into the time-out: the line took nothing,
  // and the tuner would take the next message for garbage.
  if (done && dwWritten != count) {
    *error = Error{kErrorStalled, 0};
    done = false;
  }
  return done;
}

void deviceClose(Device device, bool) {
  // The place in the queue is left after this, so that the next run's open
  // does not find the port still held.
  if (device != kNoDevice && device != kBadDevice) CloseHandle(HANDLE(device));
}
