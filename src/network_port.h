// Ports reached over the network, behind the same operations as the serial
// device: a serial device server (ser2net, say) that speaks RFC 2217, the
// Telnet COM-port option, is asked to set its line to 9600 8N1 with no
// flow control and DTR on; a raw TCP port (socket://) carries the bytes as
// they are, its line set at the far end. Runs of this machine take turns
// on one network port in the order they came, as on a local one.
//
// One bound covers it all: the name's lookup, connecting, the negotiation,
// and the wait for a far port another client holds, which is tried again,
// less and less often, until the run's deadline. Nothing the far
// end sends is trusted (rfc2217.h), nor ever written out but as facts.
#ifndef VARNOK_NETWORK_PORT_H
#define VARNOK_NETWORK_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

/// Whether the port setting `name` names a port over the network (any
/// "scheme://", a wrong one included, so that it is never taken for a
/// device path).
bool isNetworkPort(const wchar_t* name);

/// Opens the network port `name`, taking its turn in `queue`, the queue of
/// the address the name reaches: waits until `waitUntil` for this
/// machine's runs ahead of this one and for a far port another client
/// holds (kErrorBusy then, the place and any turn kept for a later call),
/// and for the far end until `deadline`, the run's one bound; a try after
/// the deadline tells what the last one found. Returns a device for
/// networkWrite and networkClose, or kBadDevice with `*error` set:
/// kErrorBadAddress (nothing was sent anywhere), and the kinds of
/// socketLookUp and socketConnect; kErrorBusy where another client kept
/// the far port, kErrorNoAnswer or kErrorNotComPort where the far end did
/// not take the line settings.
Device networkOpen(const wchar_t* name, Queue* queue, int64_t waitUntil, int64_t deadline,
                   Error* error);

/// Writes `count` bytes and returns once the far end has taken them, as far
/// as the platform tells: kErrorClosed when it went away, kErrorStalled
/// when it took nothing for kStallMilliseconds.
bool networkWrite(Device device, const uint8_t* bytes, uint32_t count, Error* error);

/// Closes the connection; the caller then leaves the queue.
void networkClose(Device device);

/// What the far end of the latest networkOpen said and did, for messages.
struct FarEnd {
  bool rfc2217;      // the port was rfc2217://
  unsigned answers;  // the settings it confirmed (LineAnswer bits)
  uint8_t text[64];  // the first bytes of its data (a banner, "Port already in use")
  size_t textLength;
  uint64_t bytes;  // how many data bytes it sent
};
void farEnd(FarEnd* facts);

#endif  // VARNOK_NETWORK_PORT_H
