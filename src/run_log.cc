/*
 * Formats wide-character text with "%s", "%d" and "%q" into two kinds of output: the run log, one
 * byte per character with each line feed replaced by kLogLineEnd, and stderr or stdout, encoded as
 * UTF-8. formatText walks the format and hands every finished character to a PutChar callback, and
 * each callback feeds one shared 512-byte buffer that writes to pendingStream. Each public call
 * sets pendingStream first and empties the buffer before it returns, so text never spills from one
 * stream into another. A failed flush of the log is remembered until logWriteFailed reads and
 * clears it.
 */
#include "run_log.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "platform.h"
#include "utf8.h"

FILE* logFile = nullptr;

namespace {

typedef void (*PutChar)(uint32_t c);

// How much of a "%q" value a message shows.
const size_t kQuotedShown = 60;

// Puts `c` escaped where it is a control character (C0, DEL and C1), or a
// backslash, which starts an escape.
void putEscaped(PutChar put, uint32_t c) {
  // The named escapes are chosen first, so a line feed shows as "\n" rather than "\x0a".
  const char* named = c == '\n'   ? "\\n"
                      : c == '\r' ? "\\r"
                      : c == '\t' ? "\\t"
                      : c == '\\' ? "\\\\"
                                  : nullptr;
  char hex[8];
  // This covers 0x00–0x1F, DEL and 0x80–0x9F; for example, ESC (0x1B) is put as "\x1b", and
  // characters from 0xA0 up pass through unchanged.
  if (!named && (c < 0x20 || (c >= 0x7F && c < 0xA0))) {
    snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
    named = hex;
  }
  if (!named) return put(c);
  for (const char* e = named; *e; ++e) put(uint32_t(*e));
}

void putQuoted(PutChar put, const wchar_t* text, bool message) {
  size_t length = wcslen(text);
  // Only messages are cut: a 75-character value shows its first 60, a closing quote, then "... (75
  // characters)". The log gets the whole value, unquoted.
  size_t shown = message && length > kQuotedShown ? kQuotedShown : length;
  if (message) put('"');
  for (size_t i = 0; i < shown; ++i) putEscaped(put, uint32_t(text[i]));
  if (!message) return;
  put('"');
  if (shown == length) return;
  char more[48];
  snprintf(more, sizeof more, "... (%lu characters)", (unsigned long)length);
  for (const char* m = more; *m; ++m) put(uint32_t(*m));
}

// Walks `format`, handing every character of the finished text to `put`;
// `message` for stderr and stdout, where "%q" is quoted and cut.
void formatText(PutChar put, bool message, const wchar_t* format, va_list values) {
  for (const wchar_t* f = format; *f; ++f) {
    if (f[0] == L'%' && f[1] == L's') {
      for (const wchar_t* s = va_arg(values, const wchar_t*); *s; ++s) put(uint32_t(*s));
      ++f;
    } else if (f[0] == L'%' && f[1] == L'q') {
      putQuoted(put, va_arg(values, const wchar_t*), message);
      ++f;
    } else if (f[0] == L'%' && f[1] == L'd') {
      char digits[16];
      snprintf(digits, sizeof digits, "%d", va_arg(values, int));
      for (const char* d = digits; *d; ++d) put(uint32_t(*d));
      ++f;
    } else {
      // A '%' followed by any other letter, or at the end of the format, is put as it stands.
      put(uint32_t(*f));
    }
  }
}

// Bytes on their way to one stream, handed over in blocks so that a long
// channel number costs few writes.
unsigned char pending[512];
size_t pendingCount = 0;
FILE* pendingStream = nullptr;

void flushPending() {
  if (pendingCount) fwrite(pending, 1, pendingCount, pendingStream);
  pendingCount = 0;
}

void putByte(unsigned char byte) {
  // The buffer is emptied before it overflows, so long text reaches the stream in 512-byte writes.
  if (pendingCount == sizeof pending) flushPending();
  pending[pendingCount++] = byte;
}

void putLogChar(uint32_t c) {
  if (c == '\n') {
    for (const char* e = kLogLineEnd; *e; ++e) putByte((unsigned char)*e);
  } else {
    putByte(c > 255 ? '?' : (unsigned char)c);
  }
}

void putUtf8Char(uint32_t c) {
  unsigned char bytes[4];
  size_t count = encodeUtf8(c, bytes);
  for (size_t i = 0; i < count; ++i) putByte(bytes[i]);
}

bool writeFailed = false;

}  // namespace

void logPrint(const wchar_t* format, ...) {
  if (!logFile) return;
  pendingStream = logFile;
  va_list values;
  va_start(values, format);
  formatText(putLogChar, false, format, values);
  va_end(values);
  flushPending();
  // The flag stays set across later successful calls until logWriteFailed clears it.
  if (fflush(logFile) != 0) writeFailed = true;
}

bool logWriteFailed() {
  bool failed = writeFailed;
  writeFailed = false;
  return failed;
}

namespace {

void printLine(FILE* stream, const char* prefix, const wchar_t* format, va_list values) {
  fputs(prefix, stream);
  pendingStream = stream;
  formatText(putUtf8Char, true, format, values);
  // The line feed goes through putUtf8Char, so messages end in a bare line feed, unlike the log.
  putUtf8Char('\n');
  flushPending();
  fflush(stream);
}

}  // namespace

void complain(const wchar_t* format, ...) {
  va_list values;
  va_start(values, format);
  printLine(stderr, "varnok: ", format, values);
  va_end(values);
}

void notify(const wchar_t* format, ...) {
  if (!takesLineNow(stderr)) return;
  va_list values;
  va_start(values, format);
  printLine(stderr, "varnok: ", format, values);
  va_end(values);
}

void say(const wchar_t* format, ...) {
  va_list values;
  va_start(values, format);
  printLine(stdout, "", format, values);
  va_end(values);
}
