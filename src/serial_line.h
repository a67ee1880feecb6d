// The serial line to the tuner: open the device named by portName, set it
// up (9600 baud, no parity, 8 data bits, 1 stop bit, DTR handshake), write
// buffers to it, close it. Nothing is read from it. The port is a value
// (port.h) whose transport, a local serial device or a port reached over
// the network, is chosen when it is first opened: the same operations,
// whichever it is.
//
// Called in this order: claimPort (so that a run takes its turn before its
// record begins), openPort once, writeBuffer any number of times, closePort
// once. The opening's progress and failures, and the closing, go to the run
// log; writes are not logged. A failure's kind travels back to the caller.
#ifndef VARNOK_SERIAL_LINE_H
#define VARNOK_SERIAL_LINE_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "port.h"

const int kPortNameCapacity = 260;

/// The "port" setting, whole, as configured; empty when there is none. The
/// run fills it; the line opens the device by it and quotes it in the log.
extern wchar_t portName[kPortNameCapacity];

/// The run's one port.
extern Port hPort;

/// Opens `port` for the setting `name` and sets it up for the tuner, taking
/// its turn in port->queue: waits until `waitUntil` for its turn, and for a
/// far end until `deadline` (monotonicMilliseconds). True when it is open
/// and took its settings. False otherwise, with `*error` set and
/// port->state kPortFailed, or kPortRefused when the definition was
/// refused (the device did open). kErrorBusy keeps the place in the queue
/// for another try; any other failure leaves it. Touches no program-wide
/// state: the run and varnok --check both open their port with it.
bool openLine(const wchar_t* name, Port* port, Deadline waitUntil, Deadline deadline, Error* error);

/// Lets go of `port`, opened or tried by openLine, and leaves its queue.
void closeLine(Port* port);

/// Opens the port in portName for this run as openLine does, and logs
/// nothing: the run claims the port before it writes its record, so that
/// the records of runs that take turns stay whole in a log they share. A
/// claim that stayed busy keeps the run's place in the queue for another
/// try. True when the port is open; a later claim does nothing then. False
/// with `*error` set otherwise.
bool claimPort(Deadline waitUntil, Deadline deadline, Error* error);

/// Leaves the port's queue at once, place and turn, without the port: a
/// run that gave up must not hold up those after it.
void leavePortQueue();

/// After claimPort: logs the port line and how the opening went. True when
/// the port is open and took its settings; false, with the failure logged,
/// otherwise.
bool openPort();

/// Writes `count` bytes and waits until they have left. True only when
/// every byte was written; writes nothing when the port is not open. Why
/// not goes to `*error`.
bool writeBuffer(const uint8_t* buffer, uint32_t count, Error* error);

/// Logs the closing line and releases the port, unless it was never tried
/// or refused its settings: then it does nothing.
void closePort();

#endif  // VARNOK_SERIAL_LINE_H
