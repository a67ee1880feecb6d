// A port to the tuner as a value that owns its state. What stands behind
// it is chosen once, when it is first opened: a serial device of this
// machine, a port over the network that speaks RFC 2217, or a raw TCP
// port. Each kind is reached through one set of operations, its
// Transport, in a file of its own (local_port.cc, rfc2217_port.cc,
// socket_port.cc); the run never knows which. The run holds one port
// (hPort); varnok --check opens one of its own.
#ifndef VARNOK_PORT_H
#define VARNOK_PORT_H

#include <stdint.h>

#include "platform.h"
#include "rfc2217.h"

struct Port;

/// What stands behind a port: its operations.
struct Transport {
  /// Opens `port` for the setting `name`, taking its turn in port->queue:
  /// waits until `waitUntil` for the turn (kErrorBusy then, the place
  /// kept), and for a far end until `deadline`. False with `*error` set:
  /// kErrorRefused where the device took no line settings.
  bool (*open)(Port* port, const wchar_t* name, Deadline waitUntil, Deadline deadline,
               Error* error);
  /// Writes `count` bytes and returns once they have left for the line (or
  /// the far end has them); false with `*error` set where they did not.
  bool (*write)(Port* port, const uint8_t* bytes, uint32_t count, Error* error);
  /// Lets go of what open took; the caller then leaves the queue.
  void (*close)(Port* port);
};

/// A connection to a far port, and what its far end said.
struct FarLink {
  NetAddress addresses[kMostAddresses];  // looked up once, at the first try
  int addressCount;
  Socket socket;
  TelnetReader reader;
  TelnetReader busy;  // what the far end said when it was last found in use
  Error lastFailure;  // what the last try found
  // When the far line will have sent what it was given, as far as this end
  // can tell: messages queue there at 9600 baud, 10 bits a byte with start
  // and stop bits.
  int64_t lineFree;
};

/// Where a port stands: not opened (or closed), open, failed to open
/// (closePort still writes its closing line then), or refused the line
/// settings (the device did open; no closing line).
enum PortState { kPortClosed, kPortOpen, kPortFailed, kPortRefused };

struct Port {
  PortState state;
  const Transport* transport;  // chosen at the first open; null before
  Queue queue;                 // its place in the queue of runs, and its turn
  Device device;               // a serial device of this machine
  bool stalled;                // a write on it gave up on a stalled line
  FarLink far;                 // a port over the network
};

#endif  // VARNOK_PORT_H
