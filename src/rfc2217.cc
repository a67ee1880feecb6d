#include "rfc2217.h"

#include <string.h>

namespace {

// Telnet's commands and the options spoken here.
const uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
const uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;

// COM-port commands, client to server; the server answers each with 100
// added.
const uint8_t kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5;
const uint8_t kParityNone = 1, kStopOne = 1, kFlowNone = 1, kDtrOn = 8;

enum State { kData, kCommand, kOption, kSub, kSubCommand };

void reply(TelnetReader* r, uint8_t verb, uint8_t option) {
  if (r->replyLength + 3 > kTelnetReplyCapacity) return;
  r->reply[r->replyLength++] = kIac;
  r->reply[r->replyLength++] = verb;
  r->reply[r->replyLength++] = option;
}

// Answers an option offered or asked for, once for each option: a far end
// that repeats itself gets no new answers, and no answer loops.
void negotiate(TelnetReader* r, uint8_t verb, uint8_t option) {
  if (option == kComPort) {
    if (verb == kDo || verb == kWill) r->comPort = true;
    if (verb == kDont || verb == kWont) r->comPortRefused = true;
  }
  if (option == kBinary && verb == kDo) r->binary = true;
  if (option == kBinary && verb == kDont) r->binary = false;
  if (verb == kWont || verb == kDont) return;
  uint8_t* said = r->saidFor[verb == kDo ? 0 : 1];
  if (said[option / 8] & (1 << (option % 8))) return;
  said[option / 8] |= uint8_t(1 << (option % 8));
  bool wanted = option == kSuppressGoAhead;
  if (verb == kDo) reply(r, wanted ? kWill : kWont, option);
  if (verb == kWill) reply(r, wanted && option != kEcho ? kDo : kDont, option);
}

// Notes whether the far end's answer to `bit` is what was asked for: a
// later answer with another value takes it back.
void confirm(TelnetReader* r, unsigned bit, bool asked) {
  if (asked)
    r->answers |= bit;
  else
    r->answers &= ~bit;
}

// A whole subnegotiation: the far end's answers to the settings asked for.
void subnegotiation(TelnetReader* r) {
  const uint8_t* s = r->sub;
  if (r->subLength < 3 || s[0] != kComPort) return;
  ++r->comReplies;
  uint8_t command = uint8_t(s[1] - 100);
  if (command == kSetBaud && r->subLength >= 6) {
    r->baud = uint32_t(s[2]) << 24 | uint32_t(s[3]) << 16 | uint32_t(s[4]) << 8 | s[5];
    confirm(r, kAnswerBaud, r->baud == 9600);
  } else if (command == kSetDataSize) {
    confirm(r, kAnswerDataSize, s[2] == 8);
  } else if (command == kSetParity) {
    confirm(r, kAnswerParity, s[2] == kParityNone);
  } else if (command == kSetStopSize) {
    confirm(r, kAnswerStopSize, s[2] == kStopOne);
  } else if (command == kSetControl && s[2] <= 3) {
    // 0 to 3 answer for the outbound flow control, 7 to 9 for DTR.
    confirm(r, kAnswerFlow, s[2] == kFlowNone);
  } else if (command == kSetControl && s[2] >= 7 && s[2] <= 9) {
    confirm(r, kAnswerDtr, s[2] == kDtrOn);
  }
}

void data(TelnetReader* r, uint8_t byte) {
  if (r->farTextLength < kFarTextCapacity) r->farText[r->farTextLength++] = byte;
  ++r->farBytes;
}

}  // namespace

void telnetStart(TelnetReader* reader) {
  memset(reader, 0, sizeof *reader);
  // Offered and asked for by the request: their echoes need no answer.
  for (uint8_t* said : reader->saidFor) {
    said[kComPort / 8] |= 1 << (kComPort % 8);
    said[kBinary / 8] |= 1 << (kBinary % 8);
  }
}

void telnetFeed(TelnetReader* r, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    switch (r->state) {
      case kData:
        if (b == kIac)
          r->state = kCommand;
        else
          data(r, b);
        break;
      case kCommand:
        r->state = kData;
        if (b == kIac) data(r, b);  // a doubled 255 is a data byte
        if (b >= kWill && b <= kDont) {
          r->verb = b;
          r->state = kOption;
        }
        if (b == kSb) {
          r->subLength = 0;
          r->state = kSub;
        }
        break;  // any other command (NOP, GA, a stray SE) means nothing here
      case kOption:
        negotiate(r, r->verb, b);
        r->state = kData;
        break;
      case kSub:
        if (b == kIac)
          r->state = kSubCommand;
        else if (r->subLength < sizeof r->sub)
          r->sub[r->subLength++] = b;  // the rest of an overlong one is dropped
        break;
      case kSubCommand:
        if (b == kSe) {
          subnegotiation(r);
          r->state = kData;
        } else {
          if (r->subLength < sizeof r->sub) r->sub[r->subLength++] = b;  // IAC IAC
          r->state = kSub;
        }
        break;
    }
  }
}

size_t telnetOffer(uint8_t out[64]) {
  const uint8_t offer[] = {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary};
  memcpy(out, offer, sizeof offer);
  return sizeof offer;
}

size_t telnetSettings(uint8_t out[64]) {
  const uint8_t request[] = {// 9600 baud, four bytes high first; 8 data bits; no parity; 1 stop
                             // bit; no flow control; DTR on.
                             kIac, kSb,  kComPort, kSetBaud,     0x00,        0x00, 0x25,
                             0x80, kIac, kSe,                                             //
                             kIac, kSb,  kComPort, kSetDataSize, 8,           kIac, kSe,  //
                             kIac, kSb,  kComPort, kSetParity,   kParityNone, kIac, kSe,  //
                             kIac, kSb,  kComPort, kSetStopSize, kStopOne,    kIac, kSe,  //
                             kIac, kSb,  kComPort, kSetControl,  kFlowNone,   kIac, kSe,  //
                             kIac, kSb,  kComPort, kSetControl,  kDtrOn,      kIac, kSe};
  memcpy(out, request, sizeof request);
  return sizeof request;
}

size_t telnetAskFlow(uint8_t out[8]) {
  const uint8_t ask[] = {kIac, kSb, kComPort, kSetControl, 0, kIac, kSe};
  memcpy(out, ask, sizeof ask);
  return sizeof ask;
}

size_t telnetEscape(const uint8_t* bytes, size_t count, bool binary, uint8_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    out[n++] = bytes[i];
    if (bytes[i] == kIac) out[n++] = kIac;
    if (bytes[i] == '\r' && !binary) out[n++] = 0;
  }
  return n;
}
