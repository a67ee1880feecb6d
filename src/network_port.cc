#include "network_port.h"

#include <string.h>

#include "port_url.h"
#include "rfc2217.h"

namespace {

// How long a raw port is watched after the connection is made: a far port
// that another client holds answers, and closes, at once.
const int64_t kBusyWindowMilliseconds = 200;
// Between tries of a far port in use: doubled each time up to the most.
const int64_t kFirstRetryMilliseconds = 100;
const int64_t kLongestRetryMilliseconds = 1000;
// How long a closing run waits for the far end to close first.
const int64_t kGoodbyeMilliseconds = 1000;

Socket link = kNoSocket;
bool telnet = false;
TelnetReader reader;
// When the far line will have sent what it was given, as far as this end
// can tell: messages queue there at 9600 baud, 10 bits a byte with start
// and stop bits.
int64_t farLineFree = 0;

// Sends what the reader has to answer.
bool answer(Error* error) {
  if (!reader.replyLength) return true;
  bool sent = socketSend(link, reader.reply, reader.replyLength, error);
  reader.replyLength = 0;
  return sent;
}

// Reads what arrived until `deadline` into the reader: true while the
// connection stays up (`*error` says why not).
bool listen(int64_t deadline, Error* error) {
  uint8_t bytes[512];
  long n = socketReceive(link, bytes, sizeof bytes, deadline, error);
  if (n < 0) return false;
  if (telnet) {
    telnetFeed(&reader, bytes, size_t(n));
  } else {
    for (long i = 0; i < n; ++i, ++reader.farBytes)
      if (reader.farTextLength < kFarTextCapacity)
        reader.farText[reader.farTextLength++] = bytes[i];
  }
  return answer(error);
}

// Asks an RFC 2217 server for the tuner's line once it took the COM-port
// option (a raw port would put the request on the line), and waits for it
// to confirm what a run needs (a server on a pseudo-terminal never answers
// for DTR, which is asked for all the same). A far end that closes is
// taken for one that another client holds.
bool setUpFarLine(int64_t deadline, Error* error) {
  uint8_t request[64];
  if (!socketSend(link, request, telnetOffer(request), error)) return false;
  bool asked = false;
  while ((reader.answers & kAnswersNeeded) != kAnswersNeeded) {
    if (reader.comPort && !asked) {
      if (!socketSend(link, request, telnetSettings(request), error)) return false;
      asked = true;
    }
    if (reader.comPortRefused) {
      *error = Error{kErrorNotComPort, 0};
      return false;
    }
    if (!listen(deadline, error)) {
      if (error->kind == kErrorClosed) *error = Error{kErrorBusy, 0};
      return false;
    }
    if (monotonicMilliseconds() >= deadline) {
      // Silence, or the option taken and the settings not: no answer. Bytes
      // of something else: no RFC 2217 server.
      *error = Error{reader.comPort || !reader.farBytes ? kErrorNoAnswer : kErrorNotComPort, 0};
      return false;
    }
  }
  return true;
}

// A raw port another client holds says so and closes at once: one that
// stays open a moment is this run's. Its banner, if any, is ignored.
bool watchRawPort(int64_t deadline, Error* error) {
  int64_t until = monotonicMilliseconds() + kBusyWindowMilliseconds;
  if (until > deadline) until = deadline;
  while (monotonicMilliseconds() < until) {
    if (!listen(until, error)) {
      if (error->kind == kErrorClosed) *error = Error{kErrorBusy, 0};
      return false;
    }
  }
  return true;
}

bool connectOnce(const PortUrl& url, int64_t deadline, Error* error) {
  telnetStart(&reader);
  link = socketConnect(url.host, url.port, deadline, error);
  if (link == kNoSocket) return false;
  if (telnet ? setUpFarLine(deadline, error) : watchRawPort(deadline, error)) return true;
  socketClose(link);
  link = kNoSocket;
  return false;
}

}  // namespace

bool isNetworkPort(const wchar_t* name) {
  PortUrl url;
  readPortUrl(name, &url);
  return url.scheme != kSchemeNone;
}

Device networkOpen(const wchar_t* name, uint32_t patience, Error* error) {
  // `patience` bounds the wait for this machine's runs ahead and for a far
  // port another client holds (kErrorBusy then, to be tried again); the
  // far end has what is left of the run's one bound from its first try.
  static int64_t firstTry = 0;
  static Error lastFailure = {kErrorNone, 0};
  int64_t now = monotonicMilliseconds();
  if (!firstTry) firstTry = now;
  int64_t deadline = firstTry + kTurnMilliseconds;
  if (now >= deadline && lastFailure.kind != kErrorNone) {
    *error = lastFailure;  // the bound is spent: what the last try found
    return kBadDevice;
  }
  PortUrl url;
  readPortUrl(name, &url);
  if (url.problem != kUrlOk) {
    *error = Error{kErrorBadAddress, (unsigned long)url.problem};
    return kBadDevice;
  }
  telnet = url.scheme == kSchemeRfc2217;
  int64_t waitUntil = now + patience < deadline ? now + patience : deadline;
  if (!takeNetworkTurn(name, waitUntil, error)) return kBadDevice;
  static TelnetReader busy;  // what the far end said when it was last in use
  for (int64_t wait = kFirstRetryMilliseconds;; wait *= 2) {
    if (connectOnce(url, deadline, error)) return Device(1);
    if (error->kind == kErrorBusy) {
      busy = reader;
    } else if (error->kind == kErrorNoAnswer && lastFailure.kind == kErrorBusy) {
      // A try cut short by the bound, after the far port was found in use:
      // it was in use.
      *error = lastFailure;
      reader = busy;
    }
    lastFailure = *error;
    int64_t left = waitUntil - monotonicMilliseconds();
    if (error->kind != kErrorBusy || left <= 0) break;
    if (wait > kLongestRetryMilliseconds) wait = kLongestRetryMilliseconds;
    sleepMilliseconds(uint32_t(wait < left ? wait : left));
  }
  leaveNetworkQueue();
  return kBadDevice;
}

bool networkWrite(Device, const uint8_t* bytes, uint32_t count, Error* error) {
  // A far end that has gone is seen before the message is sent into the
  // void: where the platform tells nothing of what the far end took, this
  // is all there is to tell.
  if (!listen(monotonicMilliseconds(), error)) return false;
  uint8_t line[256];
  for (uint32_t done = 0; done < count;) {
    uint32_t piece = count - done < 128 ? count - done : 128;
    size_t n = telnet ? telnetEscape(bytes + done, piece, reader.binary, line) : piece;
    if (!socketSend(link, telnet ? line : bytes + done, n, error)) return false;
    done += piece;
  }
  // The pause after a digit starts once the far end has its message; what
  // it sends meanwhile (its notices) is read and let go. An RFC 2217 server
  // is asked a question behind the message, and its answer shows it read
  // the message; elsewhere the far system's acknowledgement of every byte
  // does, which it may delay by a few tens of milliseconds.
  uint32_t replies = reader.comReplies;
  if (telnet && !socketSend(link, line, telnetAskFlow(line), error)) return false;
  int64_t lastProgress = monotonicMilliseconds();
  long unsent = socketUnsent(link), last = unsent;
  for (int64_t nap = 1; telnet ? reader.comReplies == replies : unsent > 0;
       nap = nap < 10 ? nap * 2 : 20) {
    if (!listen(monotonicMilliseconds() + nap, error)) return false;
    if ((unsent = socketUnsent(link)) < last) {
      last = unsent;
      lastProgress = monotonicMilliseconds();
    } else if (monotonicMilliseconds() - lastProgress >= kStallMilliseconds) {
      *error = Error{kErrorStalled, 0};
      return false;
    }
  }
  int64_t now = monotonicMilliseconds();
  farLineFree = (farLineFree > now ? farLineFree : now) + (count * 10 * 1000 + 9599) / 9600;
  return true;
}

void networkClose(Device) {
  // A server that has the bytes may still be sending them on its line, and
  // one that closes its port then may drop them (ser2net now and then did:
  // a key message, and the run said it was sent). So the far line is given
  // its time, then the far end is told that nothing more comes and closes
  // first. What it sends meanwhile is let go.
  int64_t now = monotonicMilliseconds();
  if (farLineFree > now) sleepMilliseconds(uint32_t(farLineFree - now));
  socketEndSending(link);
  int64_t until = monotonicMilliseconds() + kGoodbyeMilliseconds;
  uint8_t bytes[512];
  Error ignored;
  while (link != kNoSocket && socketReceive(link, bytes, sizeof bytes, until, &ignored) > 0 &&
         monotonicMilliseconds() < until) {
  }
  socketClose(link);
  link = kNoSocket;
  leaveNetworkQueue();
}

void farEnd(FarEnd* facts) {
  facts->rfc2217 = telnet;
  facts->answers = reader.answers;
  memcpy(facts->text, reader.farText, reader.farTextLength);
  facts->textLength = reader.farTextLength;
  facts->bytes = reader.farBytes;
}
