// A port over the network that speaks RFC 2217, the Telnet COM-port option
// (rfc2217://HOST:PORT): the far end is asked for the tuner's line, and
// every message is escaped and confirmed.
#include "network_port.h"

namespace {

// Asks the server for the tuner's line once it took the COM-port option (a
// raw port would put the request on the line), and waits for it to confirm
// what a run needs (a server on a pseudo-terminal never answers for DTR,
// which is asked for all the same).
bool negotiate(Port* port, Deadline deadline, Error* error) {
  const TelnetReader& reader = port->far.reader;
  Socket socket = port->far.socket;
  uint8_t request[64];
  if (!socketSend(socket, request, telnetOffer(request), error)) return false;
  bool asked = false;
  while ((reader.answers & kAnswersNeeded) != kAnswersNeeded) {
    if (reader.comPort && !asked) {
      if (!socketSend(socket, request, telnetSettings(request), error)) return false;
      asked = true;
    }
    if (reader.comPortRefused) {
      *error = Error{kErrorNotComPort, 0};
      return false;
    }
    if (!farListen(port, deadline, error)) return false;
    if (!timeLeft(deadline)) {
      // Silence, or the option taken and the settings not: no answer. Bytes
      // of something else: no RFC 2217 server.
      *error = Error{reader.comPort || !reader.farBytes ? kErrorNoAnswer : kErrorNotComPort, 0};
      return false;
    }
  }
  return true;
}

// A far end that closes the connection while it is set up, or resets it
// under a request being sent (ser2net's busy answer asks for the COM-port
// option first), is taken for one that another client holds.
bool setUpFarLine(Port* port, Deadline deadline, Error* error) {
  if (negotiate(port, deadline, error)) return true;
  if (error->kind == kErrorClosed) *error = Error{kErrorBusy, 0};
  return false;
}

bool openRfc2217(Port* port, const wchar_t* name, Deadline waitUntil, Deadline deadline,
                 Error* error) {
  return farOpen(port, name, waitUntil, deadline, setUpFarLine, error);
}

// The far end has answered the question asked behind the message.
bool answered(const Port& port, uint32_t replies) {
  return port.far.reader.comReplies != replies;
}

bool writeRfc2217(Port* port, const uint8_t* bytes, uint32_t count, Error* error) {
  // A far end that has gone is seen before the message is sent into the
  // void.
  if (!farListen(port, deadlineIn(0), error)) return false;
  uint8_t line[256];
  for (uint32_t done = 0; done < count;) {
    uint32_t piece = count - done < 128 ? count - done : 128;
    size_t n = telnetEscape(bytes + done, piece, port->far.reader.binary, line);
    if (!socketSend(port->far.socket, line, n, error)) return false;
    done += piece;
  }
  // The pause after a digit starts once the far end has its message: a
  // question asked behind it (the flow control in use) is answered once
  // the server has read the message.
  uint32_t replies = port->far.reader.comReplies;
  if (!socketSend(port->far.socket, line, telnetAskFlow(line), error)) return false;
  return farConfirm(port, answered, replies, count, error);
}

}  // namespace

const Transport kRfc2217Port = {openRfc2217, writeRfc2217, farClose};
