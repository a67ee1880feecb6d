// Any bytes from the far end of an RFC 2217 port, split anywhere: the
// reader must not crash or read out of bounds, must read them the same
// however they arrive, must answer only with whole Telnet negotiations
// (IAC, a verb, an option), keep no more than it may, and confirm a
// setting only as asked for.
#include <stdlib.h>
#include <string.h>

#include "rfc2217.h"

namespace {

void check(const TelnetReader& r) {
  if (r.replyLength > kTelnetReplyCapacity || r.replyLength % 3 != 0 ||
      r.farTextLength > kFarTextCapacity || r.farTextLength > r.farBytes ||
      (r.answers & ~unsigned(kAnswersNeeded | kAnswerDtr)) != 0 ||
      ((r.answers & kAnswerBaud) && r.baud != 9600))
    abort();
  for (size_t i = 0; i < r.replyLength; i += 3)
    if (r.reply[i] != 255 || r.reply[i + 1] < 251 || r.reply[i + 1] > 254) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TelnetReader whole, pieces;
  telnetStart(&whole);
  telnetFeed(&whole, data, size);
  check(whole);
  // The same bytes in pieces whose sizes the first byte picks.
  telnetStart(&pieces);
  size_t step = size ? data[0] % 7 + 1 : 1;
  for (size_t at = 0; at < size; at += step) {
    telnetFeed(&pieces, data + at, size - at < step ? size - at : step);
    check(pieces);
    pieces.replyLength = whole.replyLength = 0;  // sent, as the port does
  }
  if (pieces.answers != whole.answers || pieces.farBytes != whole.farBytes ||
      pieces.comPort != whole.comPort || pieces.binary != whole.binary ||
      memcmp(pieces.farText, whole.farText, whole.farTextLength) != 0)
    abort();
  // What goes to the line: every 255 doubled, nothing lost.
  uint8_t line[2 * 64];
  size_t n = telnetEscape(data, size < 64 ? size : 64, whole.binary, line);
  if (n < (size < 64 ? size : 64) || n > 2 * 64) abort();
  return 0;
}
