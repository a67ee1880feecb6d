// A raw TCP port (socket://HOST:PORT): the bytes go as they are, the line
// set at the far end.
#include "network_port.h"

namespace {

// How long a raw port is watched after the connection is made: a far port
// that another client holds answers, and closes, at once.
const int64_t kBusyWindowMilliseconds = 200;

// A raw port another client holds says so and closes at once: one that
// stays open a moment is this run's. Its banner, if any, is ignored.
bool watchRawPort(Port* port, Deadline deadline, Error* error) {
  Deadline until = earlier(deadlineIn(kBusyWindowMilliseconds), deadline);
  // A port reached as the bound runs out cannot be watched: not this run's.
  *error = Error{kErrorNoAnswer, 0};
  if (!timeLeft(until)) return false;
  while (timeLeft(until)) {
    if (!farListen(port, until, error)) {
      if (error->kind == kErrorClosed) *error = Error{kErrorBusy, 0};
      return false;
    }
  }
  return true;
}

bool openRaw(Port* port, const wchar_t* name, Deadline waitUntil, Deadline deadline, Error* error) {
  return farOpen(port, name, waitUntil, deadline, watchRawPort, error);
}

// The far system has acknowledged every byte sent, as far as the platform
// tells (where it does not, a write is done once sent).
bool acknowledged(const Port& port, uint32_t) {
  return socketUnsent(port.far.socket) <= 0;
}

bool writeRaw(Port* port, const uint8_t* bytes, uint32_t count, Error* error) {
  // A far end that has gone is seen before the message is sent into the
  // void: where the platform tells nothing of what the far end took, this
  // is all there is to tell.
  if (!farListen(port, deadlineIn(0), error)) return false;
  if (!socketSend(port->far.socket, bytes, count, error)) return false;
  // The pause after a digit starts once the far end has its message, which
  // its system may acknowledge a few tens of milliseconds late.
  return farConfirm(port, acknowledged, 0, count, error);
}

}  // namespace

const Transport kRawPort = {openRaw, writeRaw, farClose};
