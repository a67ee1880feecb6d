#include "serial_line.h"

#include "local_port.h"
#include "network_port.h"
#include "port_url.h"
#include "run_log.h"

wchar_t portName[kPortNameCapacity];
Port hPort;

bool openLine(const wchar_t* name, Port* port, Deadline waitUntil, Deadline deadline,
              Error* error) {
  if (!port->transport) {
    PortUrl url;
    readPortUrl(name, &url);
    port->transport = url.scheme == kSchemeNone      ? &kLocalPort
                      : url.scheme == kSchemeRfc2217 ? &kRfc2217Port
                                                     : &kRawPort;
  }
  if (port->transport->open(port, name, waitUntil, deadline, error)) {
    port->state = kPortOpen;
    return true;
  }
  port->state = error->kind == kErrorRefused ? kPortRefused : kPortFailed;
  // A port that stayed held keeps its place for another try; any other
  // failure leaves the queue at once.
  if (error->kind != kErrorBusy) queueLeave(&port->queue);
  return false;
}

void closeLine(Port* port) {
  // The port first, then the turn: the next run's open must not find the
  // port still held.
  if (port->state == kPortOpen) port->transport->close(port);
  queueLeave(&port->queue);
  port->state = kPortClosed;
}

bool claimPort(Deadline waitUntil, Deadline deadline, Error* error) {
  return hPort.state == kPortOpen || openLine(portName, &hPort, waitUntil, deadline, error);
}

void leavePortQueue() {
  queueLeave(&hPort.queue);
}

bool openPort() {
  logPrint(L"Port = %s\n", portName);
  if (hPort.state == kPortFailed) {
    logPrint(L"Varnok cannot open port: %s\n", portName);
    return false;
  }
  if (hPort.state == kPortRefused) {
    // clang-format off
    logPrint(L"Couldn't build the DCB. Usually a problem a problem with the communications specification string.\n");
    // clang-format on
    return false;
  }
  logPrint(L"Varnok opened a port to: %s\n", portName);
  return true;
}

bool writeBuffer(const uint8_t* buffer, uint32_t count, Error* error) {
  if (hPort.state != kPortOpen) return false;
  return hPort.transport->write(&hPort, buffer, count, error);
}

void closePort() {
  if (hPort.state == kPortClosed || hPort.state == kPortRefused) return;
  logPrint(L"Closing port %s\n\n\n", portName);
  closeLine(&hPort);
}
