// Ports reached over the network, named as the serial libraries name them:
// "rfc2217://HOST:PORT" for a serial device server that speaks the Telnet
// COM-port option (RFC 2217), "socket://HOST:PORT" for a raw TCP stream to
// a port whose line is set at the far end. HOST is a name, an IPv4
// address or an IPv6 address in brackets. Reading one makes no system
// call.
#ifndef VARNOK_PORT_URL_H
#define VARNOK_PORT_URL_H

#include <stddef.h>
#include <stdint.h>

enum PortScheme {
  kSchemeNone,     // no "scheme://": a local serial port
  kSchemeRfc2217,  // rfc2217://
  kSchemeSocket,   // socket://
  kSchemeUnknown,  // any other "scheme://"
};

/// What is wrong with a name that has a "scheme://".
enum UrlProblem {
  kUrlOk,
  kUrlUnknownScheme,  // neither rfc2217 nor socket
  kUrlNoHost,
  kUrlNoPort,       // no ":PORT" after the host
  kUrlBadPort,      // not a number from 1 to 65535
  kUrlOpenBracket,  // "[" without its "]"
};

const size_t kHostCapacity = 256;

struct PortUrl {
  PortScheme scheme;
  UrlProblem problem;
  wchar_t host[kHostCapacity];  // without the brackets of an IPv6 address
  uint16_t port;
};

/// Reads the port setting `name` into `url`: scheme kSchemeNone for a local
/// port's name; otherwise the host and port, or the problem.
void readPortUrl(const wchar_t* name, PortUrl* url);

#endif  // VARNOK_PORT_URL_H
