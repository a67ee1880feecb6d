#include "serial_line.h"

#include "network_port.h"
#include "run_log.h"

wchar_t portName[kPortNameCapacity];
Device hPort = kNoDevice;

namespace {

// The run's place in the queue of its port, from its first claim until it
// closes the port or gives up.
Queue portQueue;

}  // namespace

const wchar_t kLineSettings[] = L"9600,N,8,1";

bool openLine(const wchar_t* name, Queue* queue, int64_t waitUntil, int64_t deadline,
              Device* device, Error* error) {
  bool network = isNetworkPort(name);
  *device = network ? networkOpen(name, queue, waitUntil, deadline, error)
                    : deviceOpen(name, queue, waitUntil, error);
  // A port that stayed held keeps its place for another try; any other
  // failure leaves the queue at once.
  if (*device == kBadDevice && error->kind != kErrorBusy) queueLeave(queue);
  if (*device == kBadDevice || network) return *device != kBadDevice;
  // The tuner listens at 9600 baud, 8N1, whatever the port was last set to.
  *error = deviceConfigure(*device, kLineSettings);
  if (error->kind == kErrorNone) return true;
  deviceClose(*device);
  // A device that takes no line settings (NUL, a printer port) is no serial
  // port, and one without write time-outs could hang a write: nothing is
  // sent to it.
  *device = error->kind == kErrorRefused ? kNoDevice : kBadDevice;
  return false;
}

bool claimPort(int64_t waitUntil, int64_t deadline, Error* error) {
  if (hPort != kNoDevice && hPort != kBadDevice) return true;
  return openLine(portName, &portQueue, waitUntil, deadline, &hPort, error);
}

void leavePortQueue() {
  queueLeave(&portQueue);
}

bool openPort() {
  logPrint(L"Port = %s\n", portName);
  if (hPort == kBadDevice) {
    logPrint(L"Varnok cannot open port: %s\n", portName);
    return false;
  }
  if (hPort == kNoDevice) {
    // clang-format off
    logPrint(L"Couldn't build the DCB. Usually a problem a problem with the communications specification string.\n");
    // clang-format on
    return false;
  }
  logPrint(L"Varnok opened a port to: %s\n", portName);
  return true;
}

bool writeBuffer(const uint8_t* buffer, uint32_t count, Error* error) {
  if (hPort == kNoDevice || hPort == kBadDevice) return false;
  if (isNetworkPort(portName)) return networkWrite(hPort, buffer, count, error);
  return deviceWrite(hPort, buffer, count, error);
}

void closeLine(const wchar_t* name, Queue* queue, Device device) {
  // The port first, then the turn: the next run's open must not find the
  // port still held.
  if (device != kNoDevice && device != kBadDevice) {
    if (isNetworkPort(name))
      networkClose(device);
    else
      deviceClose(device);
  }
  queueLeave(queue);
}

void closePort() {
  if (hPort == kNoDevice) return;
  logPrint(L"Closing port %s\n\n\n", portName);
  closeLine(portName, &portQueue, hPort);
  hPort = kNoDevice;
  leavePortQueue();
}
