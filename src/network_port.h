// Ports reached over the network, behind the same operations as the serial
// device: a serial device server (ser2net, say) that speaks RFC 2217, the
// Telnet COM-port option, is asked to set its line to 9600 8N1 with no
// flow control and DTR on (rfc2217_port.cc); a raw TCP port (socket://)
// carries the bytes as they are, its line set at the far end
// (socket_port.cc). What the two share is here: the name looked up once,
// the queue of this machine's runs for the address it reaches, the
// connection and its tries while another client holds the far port, and
// the close.
//
// One bound covers it all: the name's lookup, connecting, the negotiation,
// and the wait for a far port another client holds, which is tried again,
// less and less often, until the run's deadline. Nothing the far end sends
// is trusted (rfc2217.h), nor ever written out but as facts.
#ifndef VARNOK_NETWORK_PORT_H
#define VARNOK_NETWORK_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "port.h"

/// Whether the port setting `name` names a port over the network (any
/// "scheme://", a wrong one included, so that it is never taken for a
/// device path).
bool isNetworkPort(const wchar_t* name);

/// The two kinds of far port.
extern const Transport kRfc2217Port;
extern const Transport kRawPort;

/// Makes a new connection the run's, by `deadline`: the RFC 2217
/// negotiation, or a raw port's watch for a busy answer. kErrorBusy where
/// the far port is in use by another client.
typedef bool (*FarSetUp)(Port* port, Deadline deadline, Error* error);

/// Opens the far port `name` for a transport's open: looks up its name at
/// the first try, takes the turn in the queue of the address it reaches,
/// and connects and sets up until the far port is this run's, trying again
/// while another client holds it. Fails with kErrorBadAddress (nothing was
/// sent anywhere), the kinds of socketLookUp and socketConnect, kErrorBusy
/// where another client kept the far port (the place and turn kept), and
/// what `setUp` found; a try after the deadline tells what the last one
/// found.
bool farOpen(Port* port, const wchar_t* name, Deadline waitUntil, Deadline deadline, FarSetUp setUp,
             Error* error);

/// Reads what arrived until `deadline` into the port's reader, and sends
/// what it has to answer: true while the connection stays up (`*error`
/// says why not).
bool farListen(Port* port, Deadline deadline, Error* error);

/// Waits until `taken` says the far end has the bytes just sent, reading
/// what it sends meanwhile; kErrorStalled where the bytes the far system
/// has not acknowledged made no progress for kStallMilliseconds. `count`
/// bytes are then on their way on the far line, at 9600 baud.
typedef bool (*FarTaken)(const Port& port, uint32_t mark);
bool farConfirm(Port* port, FarTaken taken, uint32_t mark, uint32_t count, Error* error);

/// Gives the far line its time, then closes the connection.
void farClose(Port* port);

/// What the far end of `port` said and did, for messages.
struct FarEnd {
  bool rfc2217;      // the port was rfc2217://
  unsigned answers;  // the settings it confirmed (LineAnswer bits)
  uint8_t text[64];  // the first bytes of its data (a banner, "Port already in use")
  size_t textLength;
  uint64_t bytes;  // how many data bytes it sent
};
void farEnd(const Port& port, FarEnd* facts);

#endif  // VARNOK_NETWORK_PORT_H
