#include "network_port.h"

#include <string.h>
#include <wchar.h>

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

// The far port this process opens (one at a time), from its first try to
// its close.
struct FarPort {
  NetAddress addresses[kMostAddresses];  // looked up once, at the first try
  int addressCount;
  Socket link;
  bool telnet;
  TelnetReader reader;
  TelnetReader busy;  // what the far end said when it was last found in use
  Error lastFailure;  // what the last try found
  // When the far line will have sent what it was given, as far as this end
  // can tell: messages queue there at 9600 baud, 10 bits a byte with start
  // and stop bits.
  int64_t lineFree;
};
const FarPort kNoFarPort = {{}, 0, kNoSocket, false, {}, {}, {kErrorNone, 0}, 0};
FarPort far = kNoFarPort;

// Sends what the reader has to answer.
bool answer(Error* error) {
  if (!far.reader.replyLength) return true;
  bool sent = socketSend(far.link, far.reader.reply, far.reader.replyLength, error);
  far.reader.replyLength = 0;
  return sent;
}

// Reads what arrived until `deadline` into the reader: true while the
// connection stays up (`*error` says why not).
bool listen(int64_t deadline, Error* error) {
  uint8_t bytes[512];
  long n = socketReceive(far.link, bytes, sizeof bytes, deadline, error);
  if (n < 0) return false;
  if (far.telnet) {
    telnetFeed(&far.reader, bytes, size_t(n));
  } else {
    for (long i = 0; i < n; ++i, ++far.reader.farBytes)
      if (far.reader.farTextLength < kFarTextCapacity)
        far.reader.farText[far.reader.farTextLength++] = bytes[i];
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
  if (!socketSend(far.link, request, telnetOffer(request), error)) return false;
  bool asked = false;
  while ((far.reader.answers & kAnswersNeeded) != kAnswersNeeded) {
    if (far.reader.comPort && !asked) {
      if (!socketSend(far.link, request, telnetSettings(request), error)) return false;
      asked = true;
    }
    if (far.reader.comPortRefused) {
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
      *error =
          Error{far.reader.comPort || !far.reader.farBytes ? kErrorNoAnswer : kErrorNotComPort, 0};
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
  // A port reached as the bound runs out cannot be watched: not this run's.
  *error = Error{kErrorNoAnswer, 0};
  if (monotonicMilliseconds() >= until) return false;
  while (monotonicMilliseconds() < until) {
    if (!listen(until, error)) {
      if (error->kind == kErrorClosed) *error = Error{kErrorBusy, 0};
      return false;
    }
  }
  return true;
}

bool connectOnce(int64_t deadline, Error* error) {
  telnetStart(&far.reader);
  far.link = socketConnect(far.addresses, far.addressCount, deadline, error);
  if (far.link == kNoSocket) return false;
  if (far.telnet ? setUpFarLine(deadline, error) : watchRawPort(deadline, error)) return true;
  socketClose(far.link);
  far.link = kNoSocket;
  return false;
}

// The key of the queue this machine's runs take turns in: "net-", then the
// address and the port in hexadecimal. The address is the lowest IPv4 one
// the name has, or its lowest IPv6 one where it has none, so that
// "localhost" (::1 and 127.0.0.1) and "127.0.0.1" meet in one queue.
void queueKey(wchar_t key[64]) {
  const NetAddress* a = &far.addresses[0];
  for (int i = 1; i < far.addressCount; ++i) {
    const NetAddress& b = far.addresses[i];
    if (b.family < a->family || (b.family == a->family && memcmp(b.bytes, a->bytes, 16) < 0))
      a = &b;
  }
  int used = swprintf(key, 64, L"net-");
  for (int i = 0; i < (a->family == 6 ? 16 : 4); ++i)
    used += swprintf(key + used, 64 - size_t(used), L"%02x", a->bytes[i]);
  swprintf(key + used, 64 - size_t(used), L"-%04x", unsigned(a->port));
}

}  // namespace

bool isNetworkPort(const wchar_t* name) {
  PortUrl url;
  readPortUrl(name, &url);
  return url.scheme != kSchemeNone;
}

Device networkOpen(const wchar_t* name, Queue* queue, int64_t waitUntil, int64_t deadline,
                   Error* error) {
  // A run that holds no place yet starts afresh: the far port's name is
  // looked up once, and its queue is the address's.
  if (!queue->place && !queue->turn) far = kNoFarPort;
  if (monotonicMilliseconds() >= deadline && far.lastFailure.kind != kErrorNone) {
    *error = far.lastFailure;  // the bound is spent: what the last try found
    return kBadDevice;
  }
  PortUrl url;
  readPortUrl(name, &url);
  if (url.problem != kUrlOk) {
    *error = Error{kErrorBadAddress, (unsigned long)url.problem};
    return kBadDevice;
  }
  far.telnet = url.scheme == kSchemeRfc2217;
  if (!far.addressCount)
    far.addressCount =
        socketLookUp(url.host, url.port, deadline, far.addresses, kMostAddresses, error);
  if (!far.addressCount) return kBadDevice;
  if (waitUntil > deadline) waitUntil = deadline;
  wchar_t key[64];
  queueKey(key);
  if (!takeNamedTurn(queue, key, waitUntil, error)) return kBadDevice;
  // The turn is kept while the far port is in use by another client: no
  // run of this machine slips in between two tries.
  for (int64_t wait = kFirstRetryMilliseconds;; wait *= 2) {
    if (connectOnce(deadline, error)) return Device(1);
    if (error->kind == kErrorBusy) {
      far.busy = far.reader;
    } else if (error->kind == kErrorNoAnswer && far.lastFailure.kind == kErrorBusy) {
      // A try cut short by the bound, after the far port was found in use:
      // it was in use.
      *error = far.lastFailure;
      far.reader = far.busy;
    }
    far.lastFailure = *error;
    int64_t left = waitUntil - monotonicMilliseconds();
    if (error->kind != kErrorBusy || left <= 0) return kBadDevice;
    if (wait > kLongestRetryMilliseconds) wait = kLongestRetryMilliseconds;
    sleepMilliseconds(uint32_t(wait < left ? wait : left));
  }
}

bool networkWrite(Device, const uint8_t* bytes, uint32_t count, Error* error) {
  // A far end that has gone is seen before the message is sent into the
  // void: where the platform tells nothing of what the far end took, this
  // is all there is to tell.
  if (!listen(monotonicMilliseconds(), error)) return false;
  uint8_t line[256];
  for (uint32_t done = 0; done < count;) {
    uint32_t piece = count - done < 128 ? count - done : 128;
    size_t n = far.telnet ? telnetEscape(bytes + done, piece, far.reader.binary, line) : piece;
    if (!socketSend(far.link, far.telnet ? line : bytes + done, n, error)) return false;
    done += piece;
  }
  // The pause after a digit starts once the far end has its message; what
  // it sends meanwhile (its notices) is read and let go. An RFC 2217 server
  // is asked a question behind the message, and its answer shows it read
  // the message; elsewhere the far system's acknowledgement of every byte
  // does, which it may delay by a few tens of milliseconds.
  uint32_t replies = far.reader.comReplies;
  if (far.telnet && !socketSend(far.link, line, telnetAskFlow(line), error)) return false;
  int64_t lastProgress = monotonicMilliseconds();
  long unsent = socketUnsent(far.link), last = unsent;
  for (int64_t nap = 1; far.telnet ? far.reader.comReplies == replies : unsent > 0;
       nap = nap < 10 ? nap * 2 : 20) {
    if (!listen(monotonicMilliseconds() + nap, error)) return false;
    if ((unsent = socketUnsent(far.link)) < last) {
      last = unsent;
      lastProgress = monotonicMilliseconds();
    } else if (monotonicMilliseconds() - lastProgress >= kStallMilliseconds) {
      *error = Error{kErrorStalled, 0};
      return false;
    }
  }
  int64_t now = monotonicMilliseconds();
  far.lineFree = (far.lineFree > now ? far.lineFree : now) + (count * 10 * 1000 + 9599) / 9600;
  return true;
}

void networkClose(Device) {
  // A server that has the bytes may still be sending them on its line, and
  // one that closes its port then may drop them (ser2net now and then did:
  // a key message, and the run said it was sent). So the far line is given
  // its time, then the far end is told that nothing more comes and closes
  // first. What it sends meanwhile is let go.
  int64_t now = monotonicMilliseconds();
  if (far.lineFree > now) sleepMilliseconds(uint32_t(far.lineFree - now));
  socketEndSending(far.link);
  int64_t until = monotonicMilliseconds() + kGoodbyeMilliseconds;
  uint8_t bytes[512];
  Error ignored;
  while (far.link != kNoSocket &&
         socketReceive(far.link, bytes, sizeof bytes, until, &ignored) > 0 &&
         monotonicMilliseconds() < until) {
  }
  socketClose(far.link);
  far.link = kNoSocket;
}

void farEnd(FarEnd* facts) {
  facts->rfc2217 = far.telnet;
  facts->answers = far.reader.answers;
  memcpy(facts->text, far.reader.farText, far.reader.farTextLength);
  facts->textLength = far.reader.farTextLength;
  facts->bytes = far.reader.farBytes;
}
