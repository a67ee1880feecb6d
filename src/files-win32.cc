// Files on Windows: the run's own files, never through a link; the
// profile service; the run log through the C runtime, and its turn in the
// queue of runs.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "files-win32.h"
#include "platform-win32.h"
#include "queue-win32.h"

// The log stream is opened in text mode: the runtime writes each line feed
// as CR LF.
const char kLogLineEnd[] = "\n";

uint32_t readProfileString(const wchar_t* section, const wchar_t* key, wchar_t* value,
                           uint32_t capacity, const wchar_t* file) {
  // A device as the settings file (CON, or under Wine a link to /dev/zero)
  // would be read without end.
  Error error = {kErrorNone, 0};
  if (fileState(file, &error) == kFileUnreadable && error.kind == kErrorNotRegular) {
    if (capacity) value[0] = 0;
    return 0;
  }
  return GetPrivateProfileStringW(section, key, L"", value, capacity, file);
}

bool isLink(HANDLE h, bool* other) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  bool reparse = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                 (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  bool link = reparse && IsReparseTagNameSurrogate(tag.ReparseTag);
  *other = reparse && !link;
  return link;
}

HANDLE openOwnFile(const wchar_t* file, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   Error* error) {
  HANDLE h = CreateFileW(file, access, share, NULL, disposition,
                         flags | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    *error = errorFrom(GetLastError());
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool other = false;
  *error = Error{kErrorNone, 0};
  if (GetFileType(h) != FILE_TYPE_DISK)
    *error = Error{kErrorNotRegular, 0};
  else if (isLink(h, &other) || (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1))
    *error = Error{kErrorLink, 0};
  if (error->kind == kErrorNone && !other) return h;
  CloseHandle(h);
  if (error->kind != kErrorNone) return INVALID_HANDLE_VALUE;
  // A reparse point that names no other file (a cloud file's placeholder)
  // is the file itself, opened the ordinary way.
  h = CreateFileW(file, access, share, NULL, OPEN_EXISTING, flags, NULL);
  if (h == INVALID_HANDLE_VALUE) *error = errorFrom(GetLastError());
  return h;
}

FileState fileState(const wchar_t* file, Error* error) {
  HANDLE h =
      openOwnFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, error);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return kFileReadable;
  }
  if (error->kind == kErrorNotRegular || error->kind == kErrorLink) return kFileUnreadable;
  DWORD code = DWORD(error->code);
  // A folder opened without backup semantics refuses access.
  DWORD attributes = GetFileAttributesW(file);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = Error{kErrorNotRegular, code};
    return kFileUnreadable;
  }
  *error = errorFrom(code);
  return error->kind == kErrorNotFound ? kFileMissing : kFileUnreadable;
}

namespace {

// The last byte of the file open as `h` (for reading too), and its size;
// false where it is empty or no file on disk.
bool lastByte(HANDLE h, LARGE_INTEGER* size, char* last) {
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, size) || size->QuadPart == 0)
    return false;
  OVERLAPPED at;
  memset(&at, 0, sizeof at);
  at.Offset = DWORD(size->QuadPart - 1);
  at.OffsetHigh = DWORD((size->QuadPart - 1) >> 32);
  DWORD read = 0;
  return ReadFile(h, last, 1, &read, &at) && read == 1;
}

// "a+" in text mode drops one end-of-file mark (Ctrl-Z) that ends the
// file, for the runtime's text would end there; so does the run log's open.
void dropEndMark(HANDLE h) {
  LARGE_INTEGER size;
  char last = 0;
  if (!lastByte(h, &size, &last) || last != 0x1A) return;
  size.QuadPart -= 1;
  if (SetFilePointerEx(h, size, NULL, FILE_BEGIN)) SetEndOfFile(h);
}

// The runtime's text-mode stream, appending, on the log open as `h`.
FILE* logStream(HANDLE h, Error* error) {
  dropEndMark(h);
  int fd = _open_osfhandle(intptr_t(h), _O_APPEND | _O_TEXT);
  FILE* log = fd >= 0 ? _fdopen(fd, "a+") : NULL;
  if (log) return log;
  *error = Error{kErrorOther, 0};
  if (fd >= 0)
    _close(fd);
  else
    CloseHandle(h);
  return NULL;
}

// Joins the queue of the log's turn, known by the file itself: its volume
// and its index there, whatever the folder was called. The log is made
// here where it is to be, open to every other use meanwhile.
bool joinLogQueue(bool create, Queue* turn, Error* error) {
  const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = openOwnFile(kRunLogFile, FILE_READ_ATTRIBUTES, kShareAll,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  memset(&info, 0, sizeof info);
  GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  wchar_t key[64];
  _snwprintf(key, 64, L"log-%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
             info.nFileIndexLow);
  key[63] = 0;
  queueJoinName(turn, key);
  return true;
}

}  // namespace

FILE* openRunLog(bool create, Queue* turn, Deadline deadline, Error* error) {
  // A device (CON, or under Wine a link to a tty, perhaps the tuner's own
  // port) is not written to, nor opened here.
  Error state = {kErrorNone, 0};
  FileState found = fileState(kRunLogFile, &state);
  if ((found == kFileUnreadable && state.kind == kErrorNotRegular && state.code == 0) ||
      (found == kFileMissing && !create)) {
    *error = state;
    return nullptr;
  }
  // Runs take the turn in the order they came. The turn to write a record
  // is then the file itself, opened so that no one else may write it
  // meanwhile; a program that holds it so is waited for. A lock on a byte
  // would not do, as anyone who may read the log may take one. (A reader
  // that keeps others from writing holds up the runs as it would any
  // program that writes the file: Windows' own rule.)
  if (!joinLogQueue(create, turn, error)) return nullptr;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (queueWait(turn, deadline, error)) {
    while ((h = openOwnFile(kRunLogFile, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error)) == INVALID_HANDLE_VALUE &&
           error->code == ERROR_SHARING_VIOLATION) {
      if (!timeLeft(deadline)) {
        *error = Error{kErrorBusy, error->code};
        break;
      }
      Sleep(20);
    }
  }
  FILE* log = h != INVALID_HANDLE_VALUE ? logStream(h, error) : NULL;
  if (!log) queueLeave(turn);
  return log;
}

void endCutLine(FILE* log) {
  // Read through the stream's own handle, which "a+" opened for reading
  // too; the runtime goes back to the end before each write.
  HANDLE h = HANDLE(_get_osfhandle(_fileno(log)));
  LARGE_INTEGER size;
  char last = '\n';
  if (!lastByte(h, &size, &last) || last == '\n') return;
  // In text mode a line feed becomes CR LF; after a lone CR only the LF is
  // wanted, written as a byte.
  fflush(log);
  int mode = _setmode(_fileno(log), last == '\r' ? _O_BINARY : _O_TEXT);
  fputc('\n', log);
  fflush(log);
  _setmode(_fileno(log), mode);
}

void closeRunLog(FILE* log, Queue* turn) {
  if (log) fclose(log);
  queueLeave(turn);
}

bool takesLineNow(FILE*) {
  // Windows tells no writer how much room a pipe has: a short line is
  // written as it comes.
  return true;
}

Apart continueApart() {
  // No process can go on from this one's state.
  return kApartFailed;
}
