#include "local_port.h"

const wchar_t kLineSettings[] = L"9600,N,8,1";

namespace {

bool openLocal(Port* port, const wchar_t* name, Deadline waitUntil, Deadline, Error* error) {
  port->device = deviceOpen(name, &port->queue, waitUntil, error);
  if (port->device == kBadDevice) return false;
  // The tuner listens at 9600 baud, 8N1, whatever the port was last set to.
  *error = deviceConfigure(port->device, kLineSettings);
  if (error->kind == kErrorNone) return true;
  // A device that takes no line settings (NUL, a printer port) is no serial
  // port, and one without write time-outs could hang a write: nothing is
  // sent to it.
  deviceClose(port->device, false);
  port->device = kNoDevice;
  return false;
}

bool writeLocal(Port* port, const uint8_t* bytes, uint32_t count, Error* error) {
  if (deviceWrite(port->device, bytes, count, error)) return true;
  if (error->kind == kErrorStalled) port->stalled = true;
  return false;
}

void closeLocal(Port* port) {
  deviceClose(port->device, port->stalled);
  port->device = kNoDevice;
  port->stalled = false;
}

}  // namespace

const Transport kLocalPort = {openLocal, writeLocal, closeLocal};
