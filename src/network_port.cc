#include "network_port.h"

#include <string.h>
#include <wchar.h>

#include "port_url.h"

namespace {

// Between tries of a far port in use: doubled each time up to the most.
const int64_t kFirstRetryMilliseconds = 100;
const int64_t kLongestRetryMilliseconds = 1000;
// How long a closing run waits for the far end to close first.
const int64_t kGoodbyeMilliseconds = 1000;

const FarLink kNoLink = {{}, 0, kNoSocket, {}, {}, {kErrorNone, 0}, 0};

bool connectOnce(Port* port, Deadline deadline, FarSetUp setUp, Error* error) {
  FarLink& far = port->far;
  telnetStart(&far.reader);
  far.socket = socketConnect(far.addresses, far.addressCount, deadline, error);
  if (far.socket == kNoSocket) return false;
  if (setUp(port, deadline, error)) return true;
  socketClose(far.socket);
  far.socket = kNoSocket;
  return false;
}

// The key of the queue this machine's runs take turns in: "net-", then the
// address and the port in hexadecimal. The address is the lowest IPv4 one
// the name has, or its lowest IPv6 one where it has none, so that
// "localhost" (::1 and 127.0.0.1) and "127.0.0.1" meet in one queue.
void queueKey(const FarLink& far, wchar_t key[64]) {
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

// At the first try: the far port's name looked up, once.
bool lookUp(Port* port, const wchar_t* name, Deadline deadline, Error* error) {
  if (port->far.addressCount) return true;
  port->far = kNoLink;
  PortUrl url;
  readPortUrl(name, &url);
  if (url.problem != kUrlOk) {
    *error = Error{kErrorBadAddress, 0};
    return false;
  }
  port->far.addressCount =
      socketLookUp(url.host, url.port, deadline, port->far.addresses, kMostAddresses, error);
  return port->far.addressCount > 0;
}

}  // namespace

bool isNetworkPort(const wchar_t* name) {
  PortUrl url;
  readPortUrl(name, &url);
  return url.scheme != kSchemeNone;
}

bool farOpen(Port* port, const wchar_t* name, Deadline waitUntil, Deadline deadline, FarSetUp setUp,
             Error* error) {
  FarLink& far = port->far;
  if (!timeLeft(deadline) && far.lastFailure.kind != kErrorNone) {
    *error = far.lastFailure;  // the bound is spent: what the last try found
    return false;
  }
  if (!lookUp(port, name, deadline, error)) return false;
  waitUntil = earlier(waitUntil, deadline);
  wchar_t key[64];
  queueKey(far, key);
  if (!takeNamedTurn(&port->queue, key, waitUntil, error)) return false;
  // The turn is kept while the far port is in use by another client: no
  // run of this machine slips in between two tries.
  for (int64_t wait = kFirstRetryMilliseconds;; wait *= 2) {
    if (connectOnce(port, deadline, setUp, error)) return true;
    if (error->kind == kErrorBusy) {
      far.busy = far.reader;
    } else if (error->kind == kErrorNoAnswer && far.lastFailure.kind == kErrorBusy) {
      // A try cut short by the bound, after the far port was found in use:
      // it was in use.
      *error = far.lastFailure;
      far.reader = far.busy;
    }
    far.lastFailure = *error;
    int64_t left = timeLeft(waitUntil);
    if (error->kind != kErrorBusy || left == 0) return false;
    if (wait > kLongestRetryMilliseconds) wait = kLongestRetryMilliseconds;
    sleepMilliseconds(uint32_t(wait < left ? wait : left));
  }
}

bool farListen(Port* port, Deadline deadline, Error* error) {
  FarLink& far = port->far;
  uint8_t bytes[512];
  long n = socketReceive(far.socket, bytes, sizeof bytes, deadline, error);
  if (n < 0) return false;
  if (port->transport == &kRfc2217Port) {
    telnetFeed(&far.reader, bytes, size_t(n));
  } else {
    for (long i = 0; i < n; ++i, ++far.reader.farBytes)
      if (far.reader.farTextLength < kFarTextCapacity)
        far.reader.farText[far.reader.farTextLength++] = bytes[i];
  }
  if (!far.reader.replyLength) return true;
  bool sent = socketSend(far.socket, far.reader.reply, far.reader.replyLength, error);
  far.reader.replyLength = 0;
  return sent;
}

bool farConfirm(Port* port, FarTaken taken, uint32_t mark, uint32_t count, Error* error) {
  // What the far end sends meanwhile (its notices) is read and let go.
  FarLink& far = port->far;
  int64_t lastProgress = monotonicMilliseconds();
  long unsent = socketUnsent(far.socket), last = unsent;
  for (int64_t nap = 1; !taken(*port, mark); nap = nap < 10 ? nap * 2 : 20) {
    if (!farListen(port, deadlineIn(nap), error)) return false;
    if ((unsent = socketUnsent(far.socket)) < last) {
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

void farClose(Port* port) {
  // A server that has the bytes may still be sending them on its line, and
  // one that closes its port then may drop them (ser2net now and then did:
  // a key message, and the run said it was sent). So the far line is given
  // its time, then the far end is told that nothing more comes and closes
  // first. What it sends meanwhile is let go.
  FarLink& far = port->far;
  int64_t now = monotonicMilliseconds();
  if (far.lineFree > now) sleepMilliseconds(uint32_t(far.lineFree - now));
  socketEndSending(far.socket);
  Deadline goodbye = deadlineIn(kGoodbyeMilliseconds);
  uint8_t bytes[512];
  Error ignored;
  while (far.socket != kNoSocket &&
         socketReceive(far.socket, bytes, sizeof bytes, goodbye, &ignored) > 0 &&
         timeLeft(goodbye)) {
  }
  socketClose(far.socket);
  far.socket = kNoSocket;
}

void farEnd(const Port& port, FarEnd* facts) {
  const TelnetReader& reader = port.far.reader;
  facts->rfc2217 = port.transport == &kRfc2217Port;
  facts->answers = reader.answers;
  memcpy(facts->text, reader.farText, reader.farTextLength);
  facts->textLength = reader.farTextLength;
  facts->bytes = reader.farBytes;
}
