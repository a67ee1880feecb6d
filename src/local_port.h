// A port that is a serial device of this machine.
#ifndef VARNOK_LOCAL_PORT_H
#define VARNOK_LOCAL_PORT_H

#include "port.h"

/// How the port is set up for the tuner, the only settings ever asked for.
extern const wchar_t kLineSettings[];

/// Opens the device and sets it up for the tuner (9600 baud, 8N1, DTR);
/// writes wait until the bytes have left for the line.
extern const Transport kLocalPort;

#endif  // VARNOK_LOCAL_PORT_H
