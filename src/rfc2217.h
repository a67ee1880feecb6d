// The client's side of RFC 2217, the Telnet COM-port option, with no system
// call: the request that sets the far port to 9600 baud, 8 data bits, no
// parity, 1 stop bit, no flow control and DTR on; a reader of what the far
// end sends, which answers its Telnet option negotiation, notes the
// settings it confirms and keeps a little of anything else it sends; and
// the escaping of the bytes for the line.
//
// Nothing the far end sends is trusted: every option it offers is answered
// or refused once, a subnegotiation is read into a fixed buffer and the
// rest of an overlong one is dropped, the answers to send back are bounded,
// and of its other bytes only the first kFarTextCapacity are kept.
#ifndef VARNOK_RFC2217_H
#define VARNOK_RFC2217_H

#include <stddef.h>
#include <stdint.h>

/// The settings the far end confirmed, one bit each.
enum LineAnswer {
  kAnswerBaud = 1,
  kAnswerDataSize = 2,
  kAnswerParity = 4,
  kAnswerStopSize = 8,
  kAnswerFlow = 16,
  kAnswerDtr = 32,  // servers on a pseudo-terminal never answer this one
};
/// What a far port must confirm before a run sends: all but DTR.
const unsigned kAnswersNeeded =
    kAnswerBaud | kAnswerDataSize | kAnswerParity | kAnswerStopSize | kAnswerFlow;

const size_t kFarTextCapacity = 64;
const size_t kTelnetReplyCapacity = 256;

struct TelnetReader {
  int state;
  uint8_t verb;                       // WILL, WONT, DO or DONT being read
  uint8_t sub[16];                    // the subnegotiation being read
  size_t subLength;                   // its length, to the cap
  uint8_t saidFor[2][256 / 8];        // options answered, to DO and to WILL: each once
  bool comPort;                       // the far end takes the COM-port option
  bool comPortRefused;                // it said it will not
  bool binary;                        // 8-bit data both ways, no CR NUL needed
  unsigned answers;                   // LineAnswer bits
  uint32_t baud;                      // the speed it confirmed
  uint8_t farText[kFarTextCapacity];  // the first bytes of its data
  size_t farTextLength;
  uint64_t farBytes;                    // how many data bytes it sent
  uint32_t comReplies;                  // how many COM-port answers it sent
  uint8_t reply[kTelnetReplyCapacity];  // what to send back, in order
  size_t replyLength;
};

void telnetStart(TelnetReader* reader);

/// Reads `count` bytes from the far end: answers go to reader->reply (the
/// caller sends and empties it), what it confirmed to its fields.
void telnetFeed(TelnetReader* reader, const uint8_t* bytes, size_t count);

/// The opening of a connection: the COM-port option and binary offered and
/// asked for. Returns its length (at most 64).
size_t telnetOffer(uint8_t out[64]);

/// The six settings, sent once the far end took the COM-port option (a far
/// end that does not would pass them to the line). Returns its length (at
/// most 64).
size_t telnetSettings(uint8_t out[64]);

/// A question the far end answers at once, after what was sent before it:
/// the flow control in use. Its answer shows that the far end has read
/// that far. Returns its length (at most 8).
size_t telnetAskFlow(uint8_t out[8]);

/// `count` bytes for the line as Telnet carries them: a 255 doubled, and a
/// CR followed by NUL unless `binary`. `out` has room for twice `count`;
/// returns the length.
size_t telnetEscape(const uint8_t* bytes, size_t count, bool binary, uint8_t* out);

#endif  // VARNOK_RFC2217_H
